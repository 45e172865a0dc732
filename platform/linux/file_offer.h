// One file offered under an X selection (the drag's XdndSelection, the clipboard's CLIPBOARD):
// the types it is offered as and the answers to whoever asks for it. The clipboard may offer a
// text copied in a text field instead. X11 only.
#pragma once

#include <X11/Xlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace platform_linux {

class FileOffer {
public:
    enum class Route { Drag, Clipboard };

    // Interns the atoms on `display`, the connection that owns the selection.
    void Init(Display* display, Route route);
    // From now on the answers name `absoluteFile`.
    void Set(const std::filesystem::path& absoluteFile);
    // From now on the answers are `utf8`, as plain text only (the clipboard route).
    void SetText(const std::string& utf8);
    // What a reader of plain text gets: the file's path (or URI), or the text.
    const std::string& PlainText() const { return plainText_; }

    // The types offered, the most wanted first. A drag offers text/uri-list, text/plain and
    // x-special/gnome-copied-files; the clipboard adds UTF8_STRING and text/plain;charset=utf-8,
    // which terminals and editors ask for. The plain-text forms carry the file's path with no line
    // end (pasted into a terminal, a line end would run it), or its URI when the path holds a
    // control character or is not UTF-8.
    const std::vector<Atom>& Types() const { return holdsText_ ? textTypes_ : types_; }
    // Whether `type` is one of them (not TARGETS or TIMESTAMP: those do not read the file).
    bool Offers(Atom type) const;

    // Answers one request: TARGETS, TIMESTAMP (`ownedSince`) and every offered type while `owned`;
    // anything else is refused. Always sends the SelectionNotify, so no requestor waits for nothing.
    void Answer(const XSelectionRequestEvent& request, Atom selection, bool owned, Time ownedSince);

private:
    Display* display_ = nullptr;
    Atom targets_ = None, timestamp_ = None, uriList_ = None, textPlain_ = None, gnomeCopied_ = None;
    Atom utf8String_ = None, textPlainUtf8_ = None;
    std::vector<Atom> types_;
    std::vector<Atom> textTypes_;
    bool holdsText_ = false;
    std::string uriListText_;
    std::string plainText_;
    std::string gnomeCopiedText_;
};

}  // namespace platform_linux
