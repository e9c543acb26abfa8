// The messages of the result codes, as the control's resultString gives them.
//
// Every specified code but 0, 18 and 26 has a fixed message. 18 and 26 have none here: their
// message is the engine's lastErrorString at the moment it is asked for. 0, codes outside the
// table and negative values have no message at all. The codes of the extensions (28 on) have
// their messages apart, so that resultString keeps the empty text for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrane {

std::optional<std::string_view> FixedResultText(std::int32_t result);

// The message of an extension's result code (docs/extensions.md), or nothing.
std::optional<std::string_view> ExtensionResultText(std::int32_t result);

}  // namespace ostrane
