// The answers to requests for an offered file (see file_offer.h).
#include "platform/linux/file_offer.h"

#include <X11/Xatom.h>

#include <iterator>

#include "platform/file_uri.h"

namespace platform_linux {
namespace {

// Whether `text` is well-formed UTF-8 with no control character (C0, DEL or C1): text that shows as
// itself wherever it is pasted and that no terminal acts on.
bool PrintableUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) return false;
            ++i;
            continue;
        }
        const size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return false;
        char32_t code = lead & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (byte(i + k) & 0x3Fu);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code <= 0x9F) return false;  // C1 controls
        i += length;
    }
    return true;
}

}  // namespace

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
    textTypes_ = {utf8String_, textPlainUtf8_, textPlain_};
}

void FileOffer::Set(const std::filesystem::path& absoluteFile) {
    uriListText_ = platform::FileUriList(absoluteFile);
    plainText_ = PrintableUtf8(absoluteFile.string()) ? absoluteFile.string() : platform::FileUri(absoluteFile);
    gnomeCopiedText_ = platform::GnomeCopiedFiles(absoluteFile);
    holdsText_ = false;
}

void FileOffer::SetText(const std::string& utf8) {
    uriListText_.clear();
    gnomeCopiedText_.clear();
    plainText_ = utf8;
    holdsText_ = true;
}

bool FileOffer::Offers(Atom type) const {
    for (Atom t : Types()) {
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
            all.insert(all.end(), Types().begin(), Types().end());
            put(XA_ATOM, 32, all.data(), static_cast<int>(all.size()));
        } else if (request.target == timestamp_) {
            const long time = static_cast<long>(ownedSince);
            put(XA_INTEGER, 32, &time, 1);
        } else if (Offers(request.target)) {
            const std::string& data = request.target == uriList_       ? uriListText_
                                      : request.target == gnomeCopied_ ? gnomeCopiedText_
                                                                       : plainText_;
            put(request.target, 8, data.data(), static_cast<int>(data.size()));
        }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
}

}  // namespace platform_linux
