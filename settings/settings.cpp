// settings.json: a forgiving reader (anything odd falls back to a default) and a writer that never
// leaves a half-written file behind. nlohmann-json throws; every call into it is wrapped here.
#include "settings/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "settings/config_file.h"

namespace {

using Json = nlohmann::json;

constexpr int32_t kMinBufferSeconds = 2;
constexpr int32_t kMaxBufferSeconds = 3600;  // an hour
// The live view down to a millisecond (its own zoom goes to 16 pixels a sample from there).
constexpr double kMinViewSeconds = 0.001;
constexpr int32_t kMinGrabSeconds = 1;

std::filesystem::path SettingsFile() { return platform::SettingsDirectory() / "settings.json"; }

// Paths are kept as UTF-8 text in the file whatever the platform's native encoding.
std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Narrows a number read from the file to int32 by saturating in its own wide type first, so a huge
// value (1e300, 4294967298) neither wraps nor hits undefined conversion; Load's clamp to 2…10 then
// turns any saturated value into the nearest bound. Floating-point values truncate toward zero. NaN
// is not a length at all: it keeps the current value, as if the member were missing.
template <typename T>
int32_t SaturateToInt32(T value) {
    constexpr auto lo = std::numeric_limits<int32_t>::min();
    constexpr auto hi = std::numeric_limits<int32_t>::max();
    if constexpr (std::is_floating_point_v<T>) {
        const T t = std::trunc(value);
        if (t <= static_cast<T>(lo)) return lo;
        if (t >= static_cast<T>(hi)) return hi;
        return static_cast<int32_t>(t);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<int32_t>(std::clamp<T>(value, lo, hi));
    } else {
        return static_cast<int32_t>(std::min<T>(value, static_cast<T>(hi)));
    }
}

// The accepted forms of "bufferSeconds" (and "grabSeconds"); no value for any other type (an error that ends the reading).
std::optional<int32_t> BufferSecondsFrom(const Json& value, int32_t current) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return SaturateToInt32(value.get<Json::number_integer_t>());
        case Json::value_t::number_unsigned:
            return SaturateToInt32(value.get<Json::number_unsigned_t>());
        case Json::value_t::number_float: {
            const auto f = value.get<Json::number_float_t>();
            return std::isnan(f) ? current : SaturateToInt32(f);
        }
        case Json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        default:
            return std::nullopt;
    }
}

}  // namespace

namespace settings_detail {

Settings Read(std::istream& in, Settings defaults) {
    Settings s = std::move(defaults);
    // Members are read in a fixed order; the first error of any kind ends the reading and keeps
    // what was taken so far.
    try {
        const Json root = Json::parse(in, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);

        // A root that is not an object skips this one and fails at the next.
        if (root.is_object() && root.contains("saveFolder"))
            s.saveFolder = PathFromUtf8(root.at("saveFolder").get<std::string>());

        s.deviceId = root.value("deviceId", std::string());

        if (const auto it = root.find("bufferSeconds"); it != root.end()) {
            const std::optional<int32_t> seconds = BufferSecondsFrom(*it, s.bufferSeconds);
            if (!seconds) return s;
            s.bufferSeconds = *seconds;
        }

        if (const auto it = root.find("alwaysOnTop"); it != root.end()) s.alwaysOnTop = it->get<bool>();

        if (const auto it = root.find("grabSeconds"); it != root.end()) {
            const std::optional<int32_t> seconds = BufferSecondsFrom(*it, s.grabSeconds);
            if (!seconds) return s;
            s.grabSeconds = *seconds;
        }

        s.grabShortcut = root.value("grabShortcut", s.grabShortcut);

        if (const auto it = root.find("startAtLogin"); it != root.end()) s.startAtLogin = it->get<bool>();

        if (const auto it = root.find("viewSeconds"); it != root.end()) {
            if (!it->is_number()) return s;
            const double seconds = it->get<double>();
            if (std::isfinite(seconds)) s.viewSeconds = seconds;
        }
        if (const auto it = root.find("snapToZeroCrossings"); it != root.end()) s.snapToZeroCrossings = it->get<bool>();

        // The file options: a value of another type or an unknown format keeps the default, and
        // the reading goes on (a file an older or newer program wrote still loads whole).
        if (const auto it = root.find("fileFormat"); it != root.end() && it->is_string()) {
            if (const auto format = kelp_audio::FileFormatNamed(it->get<std::string>())) s.fileOptions.format = *format;
        }
        if (const auto it = root.find("fadeMs"); it != root.end() && it->is_number()) {
            const double ms = it->get<double>();
            if (std::isfinite(ms))
                s.fileOptions.fadeMs = static_cast<int32_t>(std::clamp(ms, 0.0, static_cast<double>(kelp_audio::ExportOptions::kMaxFadeMs)));
        }
        if (const auto it = root.find("normalize"); it != root.end() && it->is_boolean()) s.fileOptions.normalize = it->get<bool>();
    } catch (...) {
        // Malformed text, a wrong type or no memory: the rest keeps its defaults.
    }
    return s;
}

std::string Serialize(const Settings& settings) {
    // The default object type is a sorted map: keys come out in ascending order.
    Json root = Json::object();
    root["saveFolder"] = Utf8FromPath(settings.saveFolder);
    root["deviceId"] = settings.deviceId;
    root["bufferSeconds"] = settings.bufferSeconds;
    root["alwaysOnTop"] = settings.alwaysOnTop;
    root["grabSeconds"] = settings.grabSeconds;
    root["grabShortcut"] = settings.grabShortcut;
    root["startAtLogin"] = settings.startAtLogin;
    root["viewSeconds"] = settings.viewSeconds;
    root["snapToZeroCrossings"] = settings.snapToZeroCrossings;
    root["fileFormat"] = kelp_audio::FileFormatName(settings.fileOptions.format);
    root["fadeMs"] = settings.fileOptions.fadeMs;
    root["normalize"] = settings.fileOptions.normalize;
    // Raw UTF-8 out; bytes that are not UTF-8 (a path can hold any) become U+FFFD instead of
    // throwing.
    return root.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace settings_detail

Settings Settings::Load() {
    Settings defaults;
    defaults.saveFolder = platform::DefaultSaveDirectory();

    Settings s = defaults;
    // Only a regular file is read; anything else at the name counts as missing (and Save will not
    // replace it). A file that is there but cannot be read is kept from being saved over.
    const config_file::ReadResult file = config_file::ReadRegularFile(SettingsFile());
    if (file.status == config_file::ReadStatus::Read) {
        std::istringstream in(file.text);
        s = settings_detail::Read(in, defaults);
    } else if (file.status == config_file::ReadStatus::Unreadable) {
        s.fileUnreadable = true;
    }

    s.bufferSeconds = std::clamp(s.bufferSeconds, kMinBufferSeconds, kMaxBufferSeconds);
    s.grabSeconds = std::clamp(s.grabSeconds, kMinGrabSeconds, kMaxBufferSeconds);
    s.viewSeconds = std::clamp(s.viewSeconds, kMinViewSeconds, static_cast<double>(kMaxBufferSeconds));
    if (s.saveFolder.empty()) s.saveFolder = platform::DefaultSaveDirectory();
    return s;
}

bool Settings::Save(std::string* error) const {
    std::string why;
    bool saved = false;
    if (fileUnreadable) {
        why = "settings.json could not be read, so it is not saved over";
    } else {
        // The text is complete before any file is touched, and the old file is only replaced once
        // the new one is whole: a full disk or a crash part way keeps the previous settings.
        try {
            saved = config_file::ReplaceFile(SettingsFile(), settings_detail::Serialize(*this), why);
        } catch (const std::exception& e) {
            why = e.what();  // no memory for the text
        }
    }
    if (!saved && error) *error = why;
    return saved;
}
