// The names and ids of application sources, shared by both sound-server backends.
#include "capture/app_source.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

constexpr std::size_t kPrefixLength = std::char_traits<char>::length(kApplicationIdPrefix);

// What the ALSA library's pulse plug-in calls every program it plays for: "ALSA plug-in [<binary>]".
// That is the plug-in's name, not the program's: the part in brackets is the program's binary.
// Empty for any other name.
std::string PlugInBinary(const std::string& applicationName) {
    static const std::string kOpen = "ALSA plug-in [";
    if (applicationName.size() > kOpen.size() + 1 && applicationName.rfind(kOpen, 0) == 0 &&
        applicationName.back() == ']')
        return applicationName.substr(kOpen.size(), applicationName.size() - kOpen.size() - 1);
    return "";
}

std::string IdOf(const std::string& binary, const std::string& name) {
    if (binary.empty()) return name.empty() ? "" : kApplicationIdPrefix + name;
    return kApplicationIdPrefix + (name == binary ? binary : binary + "/" + name);
}

// The binary an id names (for an id of a program without one, its name up to a "/").
std::string IdBinary(const std::string& id) {
    const std::string body = id.substr(kPrefixLength);
    return body.substr(0, body.find('/'));
}

bool NameBefore(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::string ApplicationIdName(const std::string& id) {
    if (!IsApplicationId(id)) return id;
    const std::string body = id.substr(kPrefixLength);
    const std::size_t slash = body.find('/');
    if (slash == std::string::npos) return body;
    return slash + 1 < body.size() ? body.substr(slash + 1) : body.substr(0, slash);
}

StreamOwner StreamOwnerOf(const ProgramProperties& stream, const ProgramProperties& connection, MenuNameOf menuName) {
    StreamOwner owner;
    owner.binary = !stream.processBinary.empty() ? stream.processBinary : connection.processBinary;
    const std::string given = !stream.applicationName.empty() ? stream.applicationName : connection.applicationName;
    const std::string plugIn = PlugInBinary(given);
    if (!given.empty() && plugIn.empty()) {
        owner.name = given;
    } else {
        const std::string menu = menuName && !owner.binary.empty() ? menuName(owner.binary) : "";
        owner.name = !menu.empty() ? menu : !plugIn.empty() ? plugIn : owner.binary;
    }
    owner.id = IdOf(owner.binary, owner.name);
    // Before, an id came from the stream's own properties alone: its binary, else its name.
    if (!stream.processBinary.empty())
        owner.legacyId = kApplicationIdPrefix + stream.processBinary;
    else if (!stream.applicationName.empty())
        owner.legacyId = kApplicationIdPrefix + stream.applicationName;
    return owner;
}

bool OwnedBy(const StreamOwner& owner, const std::string& id) {
    if (owner.id.empty() || !IsApplicationId(id)) return false;
    if (id == owner.id || id == owner.legacyId) return true;
    return !owner.binary.empty() && IdBinary(id) == owner.binary;
}

bool SameSource(const std::string& a, const std::string& b) {
    if (a == b) return true;
    return IsApplicationId(a) && IsApplicationId(b) && !IdBinary(a).empty() && IdBinary(a) == IdBinary(b);
}

void ListApplication(std::vector<AudioEndpointInfo>& apps, const StreamOwner& owner) {
    if (owner.id.empty()) return;
    for (AudioEndpointInfo& known : apps) {
        const bool same = owner.binary.empty() ? known.id == owner.id : IdBinary(known.id) == owner.binary;
        if (!same) continue;
        const bool knownOwn = known.name == owner.binary, newOwn = owner.name == owner.binary;
        if (!knownOwn && (newOwn || NameBefore(owner.name, known.name))) {
            known.id = owner.id;
            known.name = owner.name;
        }
        return;
    }
    AudioEndpointInfo app;
    app.id = owner.id;
    app.name = owner.name;
    app.isApplication = true;
    apps.push_back(std::move(app));
}
