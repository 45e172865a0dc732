// Applications as capture sources: how an application's playback streams are named and told apart.
// Portable; the Linux backend fills in the properties its sound server reports.
#pragma once

#include <string>

// The stored id of an application source is this prefix plus the application's process binary
// (or, when a stream gives none, its application name): all streams with the same id are one
// application, and the same application is found again after a restart.
inline constexpr const char* kApplicationIdPrefix = "app:";

inline bool IsApplicationId(const std::string& id) { return id.rfind(kApplicationIdPrefix, 0) == 0; }

// The id of a stream with these properties; empty when it names neither (such a stream is listed
// nowhere and recorded by no application source).
inline std::string ApplicationId(const std::string& processBinary, const std::string& applicationName) {
    if (!processBinary.empty()) return kApplicationIdPrefix + processBinary;
    if (!applicationName.empty()) return kApplicationIdPrefix + applicationName;
    return "";
}

// What to call an application before any of its streams told its name: the id without the prefix.
inline std::string ApplicationIdName(const std::string& id) {
    return IsApplicationId(id) ? id.substr(std::char_traits<char>::length(kApplicationIdPrefix)) : id;
}
