// QuotedText: text from outside (a settings value, an unknown key, a driver name) as a message
// quotes it: 'like this', cut to its first 32 characters ('...' marks the cut) and with every
// control character written as \xHH, so that a huge or hostile value named by mistake can
// neither flood the terminal or a log nor send the terminal escape sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrane {

inline constexpr std::size_t kMostQuotedCharacters = 32;

std::string QuotedText(std::string_view value, std::size_t most = kMostQuotedCharacters);

}  // namespace ostrane
