#include "windows/stream_store.h"

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

namespace ostrane::windows {

namespace {

constexpr char kMagic[] = "OSTS";
constexpr std::uint32_t kVersion = 1;

void PutUnsigned(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t GetUnsigned(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

[[noreturn]] void Garbled(const std::string& why) {
  throw ControlFailure("the stream holds no saved settings: " + why);
}

// Whether the bytes are well-formed UTF-8 (no invalid sequence that would load as U+FFFD).
bool IsUtf8(std::string_view bytes) {
  if (bytes.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                             static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

// Exactly size bytes from the stream, or ControlFailure.
std::string ReadExactly(IStream& stream, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ULONG read = 0;
    const HRESULT hr = stream.Read(bytes.data() + done, static_cast<ULONG>(size - done), &read);
    if (FAILED(hr)) {
      char code[16];
      wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
      throw ControlFailure(std::string("reading the stream failed (") + code + ")");
    }
    if (read == 0)
      Garbled("it ends after " + std::to_string(done) + " of " + std::to_string(size) + " bytes");
    done += read;
  }
  return bytes;
}

std::string ValueText(const PropertyValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return std::to_string(v);
        }
      },
      value);
}

}  // namespace

StreamStore StreamStore::ReadFrom(IStream& stream) {
  const std::string header = ReadExactly(stream, kHeaderSize);
  if (std::string_view(header).substr(0, 4) != kMagic) Garbled("no \"OSTS\" header");
  if (const std::uint32_t version = GetUnsigned(std::string_view(header).substr(4, 4));
      version != kVersion) {
    Garbled("format version " + std::to_string(version) + " is not 1");
  }
  const std::uint32_t size = GetUnsigned(std::string_view(header).substr(8, 4));
  if (size > kMostText) Garbled("a text of " + std::to_string(size) + " bytes is too large");

  StreamStore store;
  store.text_ = ReadExactly(stream, size);
  std::string_view rest = store.text_;
  for (int line = 1; !rest.empty(); ++line) {
    const std::size_t end = rest.find('\n');
    const std::size_t equals = rest.substr(0, end).find('=');
    if (end == std::string_view::npos || equals == std::string_view::npos) {
      Garbled("line " + std::to_string(line) + " is not a key=value line");
    }
    // Said apart from other garbling: a CR would otherwise hide at the end of the value.
    if (end > 0 && rest[end - 1] == '\r') {
      Garbled("line " + std::to_string(line) + " ends with CR LF where the lines end with LF");
    }
    if (!IsUtf8(rest.substr(0, end))) {
      Garbled("line " + std::to_string(line) + " is not UTF-8 text");
    }
    std::string key(rest.substr(0, equals));
    if (!store.values_.emplace(key, rest.substr(equals + 1, end - equals - 1)).second) {
      Garbled("line " + std::to_string(line) + " repeats \"" + key + "\"");
    }
    rest.remove_prefix(end + 1);
  }
  return store;
}

PropertyValue StreamStore::ReadProperty(const std::string& key, const PropertyValue& defaultValue) {
  const auto found = values_.find(key);
  return found == values_.end() ? defaultValue : PropertyValue(found->second);
}

void StreamStore::WriteProperty(const std::string& key, const PropertyValue& value,
                                const PropertyValue&) {
  const std::string text = ValueText(value);
  if (text.find_first_of("\r\n") != std::string::npos) {
    throw ControlFailure("\"" + key + "\" holds a line end, which a stream cannot keep");
  }
  values_[key] = text;
  text_ += key + '=' + text + '\n';
}

std::string StreamStore::Encode() const {
  std::string bytes(kMagic, 4);
  PutUnsigned(bytes, kVersion);
  PutUnsigned(bytes, static_cast<std::uint32_t>(text_.size()));
  return bytes + text_;
}

void StreamStore::WriteTo(IStream& stream) const {
  const std::string bytes = Encode();
  if (bytes.size() - kHeaderSize > kMostText) {
    throw ControlFailure("the settings are too large for a stream");
  }
  ULONG written = 0;
  const HRESULT hr = stream.Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr) || written != bytes.size()) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(FAILED(hr) ? hr : STG_E_MEDIUMFULL));
    throw ControlFailure(std::string("writing the stream failed (") + code + ")");
  }
}

}  // namespace ostrane::windows
