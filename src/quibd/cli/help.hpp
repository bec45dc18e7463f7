#pragma once
// What `quibd --help`, `quibd COMMAND --help` and `quibd --version` print.

#include <string_view>

namespace quib::quibd {

extern const std::string_view mainHelp;    // every command, in short
extern const std::string_view serveHelp;   // serve and each of its options
extern const std::string_view tokenHelp;   // token create, list and revoke
extern const std::string_view userHelp;    // user add, passwd, list, remove and unlock
extern const std::string_view backupHelp;  // backup
extern const std::string_view restoreHelp; // restore
extern const std::string_view migrateHelp; // migrate
extern const std::string_view exportHelp;  // export
extern const std::string_view importHelp;  // import
extern const std::string_view versionText; // "quibd VERSION\n"

} // namespace quib::quibd
