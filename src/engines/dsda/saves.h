// Where DSDA-Doom keeps its saves: one folder per loaded WAD list below the installation's data
// root, so the folder changes when the list changes and older saves have to be carried over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wadwick::engines::dsda {

// Most path components of a save folder below the data root: the IWAD stem and 8 PWAD stems.
inline constexpr int kDataDirLimit = 9;
inline constexpr std::string_view kDataDirName = "dsda_doom_data";

// The lower-cased name of a .wad file without its extension; "" for any other file.
std::string WadDirName(std::string_view path);

// The save folder DSDA-Doom uses for an IWAD and a PWAD list.
std::string SaveDir(const std::string& data_root, const std::string& iwad,
                    const std::vector<std::string>& pwads);

// Save folders that earlier launches of the same gameplay WADs used, when the quiet-plasma or
// status-bar WAD was or was not loaded; none equals `current` and none repeats.
std::vector<std::string> LegacySaveDirs(const std::string& data_root, const std::string& iwad,
                                        const std::vector<std::string>& gameplay,
                                        const std::string& quiet_plasma,
                                        const std::string& status_bar, const std::string& current);

}  // namespace wadwick::engines::dsda
