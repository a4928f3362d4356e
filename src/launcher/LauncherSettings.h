// The connection settings the launcher keeps for the modules (section "USER"
// of its ini file, the branch id under "USERBRANCH") and the connection log
// the modules leave there ("CLOG").
#pragma once

#include <string>

#include "modulecommon/QnLauncherLinks.h"
#include "modulecommon/QnModulesCommon.h"

void WriteConnectionPropertiesIni(const std::string& Section, const TConnectionProperties& Properties,
                                  const std::string& IniPath);
// False, with Properties untouched, unless the section holds the marker.
bool ReadConnectionPropertiesIni(const std::string& Section, TConnectionProperties& Properties,
                                 const std::string& IniPath);

// The value cut into keys "1", "2", ... up to the first empty one, joined and
// unscrambled; empty when there is none or it does not unscramble.
std::string ReadSplitIniValue(const std::string& IniPath, const std::string& Section);
