// What differs between desktop systems for the shared package: where the per-user data folder
// lies and which fonts stand in for the ones the style sheet names.
#pragma once

#include <filesystem>

namespace hx::osdeps {

inline constexpr bool IS_MAC = false;

// The per-user data folder, worked out anew on each call from the product's dir_name:
// $XDG_DATA_HOME/<dir_name>, else ~/.local/share/<dir_name>. An empty or relative XDG_DATA_HOME
// is ignored, as the XDG rules say; otherwise each working folder would get its own settings
// and its own single-instance lock. Nothing is created.
std::filesystem::path app_dir();

// Registers stand-ins for the Windows fonts that the style sheet and splash name, for systems
// whose fontconfig does not map them already. Needs the QApplication.
void setup_fonts();

}  // namespace hx::osdeps
