// The file URI every route out of the program hands over (drag, reveal).
#include <gtest/gtest.h>

#include "platform/file_uri.h"

namespace {

// Checks the text forms of a path given to other programs: a URI line ending in CR LF, with other
// bytes written as %XX.
TEST(FileUriListTest, PercentEncodesEverythingButUnreservedCharactersAndSlashes) {
    struct Case { const char* path; const char* list; };
    const Case cases[] = {
        {"/home/ann/Music/Wavepluck/Wavepluck 2025-03-04 05-06-07.wav",
         "file:///home/ann/Music/Wavepluck/Wavepluck%202025-03-04%2005-06-07.wav\r\n"},
        {"/tmp/a_b.c~d/x (2).wav", "file:///tmp/a_b.c~d/x%20%282%29.wav\r\n"},
        {"/tmp/\xC3\xBC#%?&+:;=@'\"\\\t.wav", "file:///tmp/%C3%BC%23%25%3F%26%2B%3A%3B%3D%40%27%22%5C%09.wav\r\n"},
    };
    // Encoding works byte by byte: the two bytes C3 BC become %C3%BC.
    for (const Case& c : cases) EXPECT_EQ(platform::FileUriList(c.path), c.list) << c.path;
}

TEST(FileUriListTest, GnomeCopiedFilesIsCopyThenTheUriWithoutLineEnd) {
    // The space is encoded here too, but nothing follows the URI.
    EXPECT_EQ(platform::GnomeCopiedFiles("/tmp/a b.wav"), "copy\nfile:///tmp/a%20b.wav");
}

}  // namespace
