// Configuration probes: the settings file back in "/etc" (and the clock set), the adjustment file.
#pragma once

#include <string_view>

namespace rl {

int Lect_way(std::string_view pattern);
int Lect_Presence_adj();

}  // namespace rl
