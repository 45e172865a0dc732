// The answers to requests for an offered file (see file_offer.h).
#include "platform/linux/file_offer.h"

#include <X11/Xatom.h>

#include <iterator>

#include "platform/file_uri.h"

namespace platform_linux {

void FileOffer::Init(Display* display, Route route) {
    display_ = display;
    const char* names[] = {"TARGETS", "TIMESTAMP", "text/uri-list", "text/plain", "x-special/gnome-copied-files",
                           "UTF8_STRING", "text/plain;charset=utf-8"};
    Atom a[std::size(names)];
    XInternAtoms(display_, const_cast<char**>(names), static_cast<int>(std::size(names)), False, a);
    targets_ = a[0], timestamp_ = a[1], uriList_ = a[2], textPlain_ = a[3], gnomeCopied_ = a[4];
    utf8String_ = a[5], textPlainUtf8_ = a[6];
    // Three real types for a drag: KWin's bridge turns each of the three XdndEnter slots into an
    // offered type, so a None slot reaches a Wayland target as the empty type "", which a GTK target
    // accepts and KWin then counts as refused (the drop becomes a leave).
    types_ = {uriList_, textPlain_, gnomeCopied_};
    if (route == Route::Clipboard) types_.insert(types_.end(), {utf8String_, textPlainUtf8_});
}

void FileOffer::Set(const std::filesystem::path& absoluteFile) {
    uriListText_ = platform::FileUriList(absoluteFile);
    gnomeCopiedText_ = platform::GnomeCopiedFiles(absoluteFile);
}

bool FileOffer::Offers(Atom type) const {
    for (Atom t : types_) {
        if (t == type) return true;
    }
    return false;
}

void FileOffer::Answer(const XSelectionRequestEvent& request, Atom selection, bool owned, Time ownedSince) {
    XEvent reply{};
    XSelectionEvent& answer = reply.xselection;
    answer.type = SelectionNotify;
    answer.display = request.display;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    answer.property = None;  // refused unless set below
    // Clients from before ICCCM 2 pass no property and expect the target's name to be used.
    const Atom property = request.property != None ? request.property : request.target;
    auto put = [&](Atom type, int format, const void* data, int count) {
        XChangeProperty(display_, request.requestor, property, type, format, PropModeReplace,
                        static_cast<const unsigned char*>(data), count);
        answer.property = property;
    };
    if (request.selection == selection && owned) {
        if (request.target == targets_) {
            std::vector<Atom> all = {targets_, timestamp_};
            all.insert(all.end(), types_.begin(), types_.end());
            put(XA_ATOM, 32, all.data(), static_cast<int>(all.size()));
        } else if (request.target == timestamp_) {
            const long time = static_cast<long>(ownedSince);
            put(XA_INTEGER, 32, &time, 1);
        } else if (Offers(request.target)) {
            // The text types carry the URI list too: a reader of plain text gets the file's URI.
            const std::string& data = request.target == gnomeCopied_ ? gnomeCopiedText_ : uriListText_;
            put(request.target, 8, data.data(), static_cast<int>(data.size()));
        }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
}

}  // namespace platform_linux
