/*
 * Takes a non-blocking flock on the opened database file, shared for serving and exclusive for
 * restoring, and returns the descriptor that carries the lock, which lasts until that open file is
 * closed. A descriptor of -1 is a success with nothing locked, not an error.
 */
#include "quibd/store/serving_lock.hpp"

#include "quibd/store/store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace quib::quibd::store {

result<fileDescriptor> holdWhileServing(const std::string& database) {
    if (isPostgresURI(database)) return fileDescriptor(-1);
    // Without O_CLOEXEC a program started from this process would inherit the descriptor and could
    // keep the lock held after it is closed here.
    fileDescriptor file(::open(database.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.value < 0) return platformError("open", database);
    if (::flock(file.value, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return fail(database + " is being restored (quibd restore holds it); start again "
                                   "once it is done");
        return platformError("lock", database);
    }
    return file;
}

result<fileDescriptor> holdWhileRestoring(const std::string& database) {
    fileDescriptor file(::open(database.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.value < 0) {
        if (errno == ENOENT) return fileDescriptor(-1); // nothing there yet: nobody serves it
        return platformError("open", database);
    }
    // One shared holder is enough to refuse the exclusive lock, however many there are.
    if (::flock(file.value, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return fail("a quibd serves " + database +
                        " (it holds a lock on the file); stop it first, for example with "
                        "`systemctl stop quibd`");
        return platformError("lock", database);
    }
    return file;
}

} // namespace quib::quibd::store
