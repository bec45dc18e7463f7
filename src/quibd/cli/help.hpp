#pragma once
// What `quibd --help`, `quibd COMMAND --help` and `quibd --version` print.

#include <string>
#include <string_view>

namespace quib::quibd::cli {

extern const std::string_view mainHelp;    // every command, in short
const std::string& serveHelp();            // serve and each of its options, from its table
extern const std::string_view tokenHelp;   // token create, list and revoke
extern const std::string_view userHelp;    // user add, passwd, list, remove and unlock
extern const std::string_view backupHelp;  // backup
extern const std::string_view restoreHelp; // restore
extern const std::string_view migrateHelp; // migrate
extern const std::string_view exportHelp;  // export
extern const std::string_view importHelp;  // import
extern const std::string_view versionText; // "quibd VERSION\n"

} // namespace quib::quibd::cli
