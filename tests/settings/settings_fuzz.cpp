// libFuzzer target for the settings reader: any bytes must read without crashing or throwing, and
// whatever was read must survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "settings/settings.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Settings defaults;
    defaults.saveFolder = "/default/save";

    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const Settings first = settings_detail::Read(in, defaults);

    // Strings out of the parser are valid UTF-8, so the written text must read back exactly.
    const std::string text = settings_detail::Serialize(first);
    std::istringstream again(text);
    const Settings second = settings_detail::Read(again, Settings{});
    Require(second.saveFolder == first.saveFolder);
    Require(second.deviceId == first.deviceId);
    Require(second.bufferSeconds == first.bufferSeconds);
    Require(second.alwaysOnTop == first.alwaysOnTop);
    Require(settings_detail::Serialize(second) == text);
    return 0;
}
