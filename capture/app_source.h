// Applications as capture sources: how an application's playback streams are named and told apart.
// Portable; the Linux backend fills in the properties its sound server reports.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "capture/loopback_capture.h"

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

// The application a playback stream belongs to: its id, and the name to show (the stream's
// application name, else the id's). An empty id for a stream that names no application.
struct StreamOwner {
    std::string id;
    std::string name;
};
inline StreamOwner StreamOwnerOf(const std::string& processBinary, const std::string& applicationName) {
    StreamOwner owner;
    owner.id = ApplicationId(processBinary, applicationName);
    owner.name = applicationName.empty() ? ApplicationIdName(owner.id) : applicationName;
    return owner;
}

// Adds a stream's application to a listing: one entry per application, named by its first stream.
inline void ListApplication(std::vector<AudioEndpointInfo>& apps, const StreamOwner& owner) {
    if (owner.id.empty()) return;
    for (const AudioEndpointInfo& known : apps)
        if (known.id == owner.id) return;
    AudioEndpointInfo app;
    app.id = owner.id;
    app.name = owner.name;
    app.isApplication = true;
    apps.push_back(std::move(app));
}
