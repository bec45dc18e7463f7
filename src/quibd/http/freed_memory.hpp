#pragma once
// Memory a large reply took goes back to the system once it is freed, not
// kept by the allocator for later.

namespace quib::quibd::http {

// Sets the process's allocator so (glibc's malloc; once, whoever calls).
void giveFreedMemoryBack();

} // namespace quib::quibd::http
