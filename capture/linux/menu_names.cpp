// Reads the menu entries' names. An entry's binary is its TryExec's file name where it gives one
// (an entry that starts a script through an interpreter names the script there), else its Exec
// line's program (past an "env" and its settings); hidden entries and ones kept out of menus are
// left out, so a program's helper entries do not stand for it.
#include "capture/linux/menu_names.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace {

struct Entry {
    std::string name;
    std::string exec;
    std::string tryExec;
    bool application = false;
    bool hidden = false;
};

// The [Desktop Entry] group of a .desktop file; the unlocalised keys only.
Entry Read(const std::filesystem::path& file) {
    Entry entry;
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "Name") entry.name = value;
        else if (key == "Exec") entry.exec = value;
        else if (key == "TryExec") entry.tryExec = value;
        else if (key == "Type") entry.application = value == "Application";
        else if ((key == "Hidden" || key == "NoDisplay") && value == "true") entry.hidden = true;
    }
    return entry;
}

// The words of an Exec line, double quotes taken off.
std::vector<std::string> Words(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '\\' && quoted && i + 1 < exec.size()) {
            word += exec[++i];
        } else if (c == ' ' && !quoted) {
            if (any || !word.empty()) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.empty()) words.push_back(word);
    return words;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The program an Exec line runs: past "env" and its options and settings.
std::string ExecBinary(const std::string& exec) {
    const std::vector<std::string> words = Words(exec);
    std::size_t i = 0;
    if (i < words.size() && FileName(words[i]) == "env") {
        ++i;
        while (i < words.size() && (words[i].rfind('-', 0) == 0 || words[i].find('=') != std::string::npos)) ++i;
    }
    return i < words.size() ? FileName(words[i]) : "";
}

std::vector<std::filesystem::path> InstalledDirs() {
    std::vector<std::filesystem::path> dirs;
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        dirs.emplace_back(dataHome);
    else if (home && *home)
        dirs.push_back(std::filesystem::path(home) / ".local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream list(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty()) dirs.emplace_back(dir);
    return dirs;
}

}  // namespace

const MenuNames& MenuNames::Installed() {
    static const MenuNames names = Load(InstalledDirs());
    return names;
}

MenuNames MenuNames::Load(const std::vector<std::filesystem::path>& dataDirs) {
    MenuNames names;
    std::set<std::string> seen;  // file names: the first folder's entry wins
    std::set<std::string> several;
    for (const std::filesystem::path& dir : dataDirs) {
        std::error_code error;
        for (const auto& file : std::filesystem::directory_iterator(dir / "applications", error)) {
            if (file.path().extension() != ".desktop" || !seen.insert(file.path().filename().string()).second) continue;
            const Entry entry = Read(file.path());
            if (!entry.application || entry.hidden || entry.name.empty()) continue;
            const std::string binary = !entry.tryExec.empty() ? FileName(entry.tryExec) : ExecBinary(entry.exec);
            if (binary.empty() || several.count(binary)) continue;
            const auto [known, added] = names.names_.emplace(binary, entry.name);
            if (!added && known->second != entry.name) {
                names.names_.erase(known);
                several.insert(binary);
            }
        }
    }
    return names;
}

std::string MenuNames::For(const std::string& binary) const {
    const auto found = names_.find(binary);
    return found == names_.end() ? "" : found->second;
}
