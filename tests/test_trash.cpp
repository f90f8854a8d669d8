// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cstdlib>

#include "TempFolder.h"
#include "kit/files/FileDescriptor.h"
#include "kit/trash/Trash.h"
#include "kit/trash/TrashFolder.h"
#include "kit/trash/TrashInfo.h"

namespace {

using trash::Trashed;

// Exercises moving files to the trash and back on real file systems, along with the encoding and
// naming rules behind it. Many tests create a file in a TempFolder, send it off through TrashOne,
// then compare the returned Trashed paths and the info file, which InfoPath validates and decodes.
// The home trash is shared between tests, so those using it unlink or restore what they put there.
// Tests that need a tmpfs or a bind mount make a fresh one and skip where mounting is not allowed.
struct stat LStatOf(const std::string& path) {
    // Zeroed because a failed lstat is not reported: mode 0 is neither a link nor a folder, so the
    // caller's check fails.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// The Path= value of a `.trashinfo`, decoded; its DeletionDate= must be well formed.
std::string InfoPath(const std::string& info) {
    const std::string text = ReadFile(info);
    const std::string head = "[Trash Info]\nPath=";
    const std::string shape = "DeletionDate=dddd-dd-ddTdd:dd:dd\n";  // d: a digit
    // rfind with position 0 tests only the start of the text, so a file without the exact header
    // gets npos, then an empty date, and is rejected below.
    const std::size_t end = text.rfind(head, 0) == 0 ? text.find('\n', head.size()) : text.npos;
    const std::string date = end == text.npos ? std::string() : text.substr(end + 1);
    // Equal sizes mean that nothing may follow the date line, not even another key.
    bool ok = date.size() == shape.size();
    for (std::size_t i = 0; ok && i < shape.size(); ++i) {
        // The label "DeletionDate=" has capital D's only, so a small d in the shape marks nothing
        // but a digit. The cast is needed because isdigit is undefined for negative char values.
        ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(date[i])) != 0
                             : date[i] == shape[i];
    }
    if (!ok) {
        ADD_FAILURE() << "malformed trash info: " << text;
        return std::string();
    }
    // Getting here proves that end is a real position, since npos would have left the date empty.
    // "Path=/a%20b.pdf" comes back as "/a b.pdf".
    return trash::PercentDecode(text.substr(head.size(), end - head.size()));
}

// A file trashed: it left its name, and its info names where it came from.
Trashed TrashOne(const std::string& path, const std::string& content) {
    WriteFile(path, content);
    int err = 0;
    const auto trashed = trash::MoveToTrash(path, err);
    EXPECT_TRUE(trashed) << path << ": " << strerror(err);
    // ASSERT_ macros return void and cannot be used in a function with a result, so a failed move
    // is recorded above and an empty Trashed goes back to the caller.
    if (!trashed) {
        return {};
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(ReadFile(trashed->file), content);
    return *trashed;
}

TEST(TrashInfo, PercentEncodesEveryByteButUnreservedOnes) {
    const struct {
        // Encoding works on bytes, not characters: é becomes %C3%A9, and bytes that are not valid
        // UTF-8 survive too. The slash stays as it is, and the hex digits are capitals.
        std::string bytes, encoded;
    } cases[] = {
        {"/home/u/a.pdf", "/home/u/a.pdf"},   {"/a b.pdf", "/a%20b.pdf"},
        {"/100%.txt", "/100%25.txt"},         {"/new\nline", "/new%0Aline"},
        {"/\xff\xfe.bin", "/%FF%FE.bin"},     {"/caf\xc3\xa9~_-", "/caf%C3%A9~_-"},
        {"/a=b&c#d?e", "/a%3Db%26c%23d%3Fe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(trash::PercentEncode(c.bytes), c.encoded);
        EXPECT_EQ(trash::PercentDecode(c.encoded), c.bytes);
    }
    // A percent sign without two hex digits after it is kept as plain text, so decoding has no
    // failure case.
    EXPECT_EQ(trash::PercentDecode("50%"), "50%");
    EXPECT_EQ(trash::PercentDecode("%zz"), "%zz");
}

TEST(TrashInfo, NamesAfterTheFirstKeepTheExtensionLast) {
    EXPECT_EQ(trash::TrashName("a.pdf", 1), "a.pdf");
    EXPECT_EQ(trash::TrashName("a.pdf", 2), "a.2.pdf");
    // Only the part after the last dot counts as the extension, so the number lands between "tar"
    // and "gz". A leading dot starts no extension, which is why ".hidden" gets its number at the
    // end.
    EXPECT_EQ(trash::TrashName("a.tar.gz", 3), "a.tar.3.gz");
    EXPECT_EQ(trash::TrashName("README", 2), "README.2");
    EXPECT_EQ(trash::TrashName(".hidden", 2), ".hidden.2");
    // A name at the length limit leaves room for its info file's ending, whole characters only.
    std::string accented;
    // 120 two-byte characters make 240 bytes, 244 with ".pdf".
    for (int i = 0; i < 120; ++i) {
        accented += "\xc3\xa9";
    }
    for (const std::string& name : {std::string(251, 'a') + ".pdf", accented + ".pdf"}) {
        const std::string fitted = trash::TrashName(name, 12345);
        // The 10 is the length of ".trashinfo", so the name itself may take 245 bytes. With the
        // ten of ".12345.pdf", 235 are left for the stem, an odd number that would split a
        // two-byte é if the cut went by bytes alone.
        EXPECT_LE(fitted.size() + 10, 255u) << fitted;
        EXPECT_EQ(fitted.substr(fitted.size() - 10), ".12345.pdf");
        // Number 1 adds nothing to the name, yet the 255-byte one is still too long for its info
        // file. Only the beginning is compared, as the end may be cut.
        EXPECT_EQ(trash::TrashName(name, 1).substr(0, 100), name.substr(0, 100));
    }
    EXPECT_EQ(trash::TrashName(accented + ".pdf", 1).find("\xc3."), std::string::npos);
}

TEST(HomeTrash, TakesFilesOfTheHomeFileSystemWithTheirWholePath) {
    TempFolder dir;
    const std::string home = trash::HomeTrashPath();
    const Trashed t = TrashOne(dir / "report.pdf", "old");
    EXPECT_EQ(t.file.rfind(home + "/files/", 0), 0u) << t.file;
    // The info file is named after the name the file got in the trash, not the one it had before;
    // the two differ when the first choice was taken.
    EXPECT_EQ(t.info, home + "/info/" + t.file.substr(t.file.rfind('/') + 1) + ".trashinfo");
    EXPECT_EQ(InfoPath(t.info), dir / "report.pdf");
    ::unlink(t.file.c_str());
    ::unlink(t.info.c_str());
}

TEST(HomeTrash, OddNamesArePercentEncodedExactly) {
    TempFolder dir;
    for (const std::string name : {"a b.pdf", "100%.txt", "new\nline.txt", "bad\xff\xfe.bin"}) {
        SCOPED_TRACE(name);
        const Trashed t = TrashOne(dir / name, name);
        // The raw text is compared as well, because decoding would hide a byte that should have
        // been encoded but was not. An unencoded newline would also end the Path= line early.
        const std::string text = ReadFile(t.info);
        EXPECT_NE(text.find("Path=" + trash::PercentEncode(dir / name) + "\n"), std::string::npos);
        EXPECT_EQ(InfoPath(t.info), dir / name);
        ::unlink(t.file.c_str());
        ::unlink(t.info.c_str());
    }
}

TEST(HomeTrash, CollidingNamesGetFreeOnes) {
    TempFolder dir;
    MakeFolder(dir / "one");
    MakeFolder(dir / "two");
    MakeFolder(dir / "three");
    const Trashed a = TrashOne(dir / "one/a.pdf", "1");
    const Trashed b = TrashOne(dir / "two/a.pdf", "2");
    // A file left in `files` without its info still holds its name.
    const std::string home = trash::HomeTrashPath();
    // With a.pdf and a.2.pdf taken, 3 is the next number to try. Looking only at the info files
    // would find it free and put the new file over this one.
    WriteFile(home + "/files/a.3.pdf", "stray");
    const Trashed c = TrashOne(dir / "three/a.pdf", "3");
    // These exact numbers need a trash that held no a.pdf before, so tests must clear away what
    // they add.
    EXPECT_EQ(b.file, home + "/files/a.2.pdf");
    EXPECT_EQ(c.file, home + "/files/a.4.pdf");
    // Passing over number 3 must not leave an info file behind that would describe the stray file.
    EXPECT_FALSE(Exists(home + "/info/a.3.pdf.trashinfo"));
    EXPECT_EQ(ReadFile(home + "/files/a.3.pdf"), "stray");
    EXPECT_EQ(InfoPath(b.info), dir / "two/a.pdf");
    EXPECT_EQ(InfoPath(c.info), dir / "three/a.pdf");
    for (const Trashed& t : {a, b, c}) {
        ::unlink(t.file.c_str());
        ::unlink(t.info.c_str());
    }
    ::unlink((home + "/files/a.3.pdf").c_str());
}

TEST(HomeTrash, ALinkGoesAsALinkNeverItsTarget) {
    TempFolder dir;
    WriteFile(dir / "real.txt", "kept");
    // The target is relative, so the link dangles once it is in the trash. TrashOne would fail
    // when reading the content back; the test calls MoveToTrash itself and looks with lstat.
    ASSERT_EQ(::symlink("real.txt", (dir / "link.txt").c_str()), 0);
    int err = 0;
    const auto t = trash::MoveToTrash(dir / "link.txt", err);
    ASSERT_TRUE(t) << strerror(err);
    EXPECT_TRUE(S_ISLNK(LStatOf(t->file).st_mode));
    EXPECT_EQ(ReadFile(dir / "real.txt"), "kept");
    ::unlink(t->file.c_str());
    ::unlink(t->info.c_str());
}

TEST(HomeTrash, RestorePutsBackOnlyWhileTheNameIsFree) {
    TempFolder dir;
    const Trashed t = TrashOne(dir / "a.txt", "old");
    WriteFile(dir / "a.txt", "new");
    int err = 0;
    // A refused restore changes nothing: the new file, the trashed one and its info all stay, so
    // the same call can succeed once the name is free.
    EXPECT_FALSE(trash::RestoreFromTrash(t.file, dir / "a.txt", err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "new");
    EXPECT_EQ(ReadFile(t.file), "old");
    EXPECT_TRUE(Exists(t.info));

    ASSERT_EQ(::unlink((dir / "a.txt").c_str()), 0);
    // Success takes the info file away along with the trashed file, so no entry remains that
    // points to nothing.
    EXPECT_TRUE(trash::RestoreFromTrash(t.file, dir / "a.txt", err)) << strerror(err);
    EXPECT_EQ(ReadFile(dir / "a.txt"), "old");
    EXPECT_FALSE(Exists(t.file));
    EXPECT_FALSE(Exists(t.info));
}

TEST(HomeTrash, ANameAtTheLengthLimitIsKeptUnderAShorterOne) {
    TempFolder dir;
    // 251 + 4 = 255 bytes, the usual limit for a file name. The info file's name would need ten
    // more, so the name in the trash is shortened while Path= keeps the full one.
    const std::string name = std::string(251, 'n') + ".pdf";
    const Trashed t = TrashOne(dir / name, "long");
    EXPECT_EQ(InfoPath(t.info), dir / name);
    ::unlink(t.file.c_str());
    ::unlink(t.info.c_str());
}

TEST(HomeTrash, AMissingFileIsAnError) {
    TempFolder dir;
    int err = 0;
    EXPECT_FALSE(trash::MoveToTrash(dir / "none.txt", err));
    EXPECT_EQ(err, ENOENT);
}

// Which trash a file of a tmpfs goes to, by what stands at its top as `.Trash`.
enum class SharedTrash { none, sticky, notSticky, link };

TEST(TopdirTrash, ChosenByWhatStandsAtTheTop) {
    const std::string uid = std::to_string(::getuid());
    // The shared .Trash is used only if it is a real folder with the sticky bit, which lets users
    // remove or rename just their own entries in it. In the other cases the user's own .Trash-uid
    // at the top is taken.
    const struct {
        SharedTrash shared;
        std::string trashIn;  // relative to the top
    } cases[] = {
        {SharedTrash::none, ".Trash-" + uid},
        {SharedTrash::sticky, ".Trash/" + uid},
        {SharedTrash::notSticky, ".Trash-" + uid},
        {SharedTrash::link, ".Trash-" + uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trashIn + " " + std::to_string(static_cast<int>(c.shared)));
        // A new folder and mount for each case, so that a trash made by one cannot decide the
        // next.
        TempFolder dir;
        if (!dir.MountTmpfs("top", 1 << 20)) {
            GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        }
        const std::string top = dir / "top";
        if (c.shared == SharedTrash::sticky || c.shared == SharedTrash::notSticky) {
            MakeFolder(top + "/.Trash");
            ::chmod((top + "/.Trash").c_str(), c.shared == SharedTrash::sticky ? 01777 : 0777);
        } else if (c.shared == SharedTrash::link) {
            // The link leads to a folder that would qualify by itself, so being a link is the only
            // reason left to refuse it.
            MakeFolder(top + "/sticky");
            ::chmod((top + "/sticky").c_str(), 01777);
            ASSERT_EQ(::symlink("sticky", (top + "/.Trash").c_str()), 0);
        }
        MakeFolder(top + "/sub");
        const Trashed t = TrashOne(top + "/sub/my file.pdf", "old");
        EXPECT_EQ(t.file, top + "/" + c.trashIn + "/files/my file.pdf");
        EXPECT_EQ(InfoPath(t.info), "sub/my file.pdf");  // below the top: survives a remount
        // lstat does not follow links, so a link standing in for the trash folder would fail the
        // next check.
        const struct stat trashStat = LStatOf(top + "/" + c.trashIn);
        EXPECT_TRUE(S_ISDIR(trashStat.st_mode));
        EXPECT_EQ(trashStat.st_mode & 0777, 0700u);
        if (c.shared == SharedTrash::link) {
            EXPECT_TRUE(ListNames(top + "/sticky").empty());  // never through the link
        }
        int err = 0;
        EXPECT_TRUE(trash::RestoreFromTrash(t.file, top + "/sub/my file.pdf", err));
        EXPECT_EQ(ReadFile(top + "/sub/my file.pdf"), "old");
    }
}

TEST(TopdirTrash, NoneUsableLeavesTheFileInPlace) {
    const std::string uid = std::to_string(::getuid());
    // With no .Trash here, .Trash-uid is the only choice at the top. A plain file cannot serve as
    // a folder, and the link is refused although its target is a private folder.
    for (const char* blocker : {"file", "link"}) {
        SCOPED_TRACE(blocker);
        TempFolder dir;
        if (!dir.MountTmpfs("top", 1 << 20)) {
            GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        }
        const std::string top = dir / "top";
        if (std::string(blocker) == "file") {
            WriteFile(top + "/.Trash-" + uid, "not a folder");
        } else {
            MakeFolder(top + "/elsewhere");
            ::chmod((top + "/elsewhere").c_str(), 0700);
            ASSERT_EQ(::symlink("elsewhere", (top + "/.Trash-" + uid).c_str()), 0);
        }
        WriteFile(top + "/a.pdf", "old");
        int err = 0;
        // The file is not sent to the home trash instead: the move fails, sets err and leaves the
        // content alone.
        EXPECT_FALSE(trash::MoveToTrash(top + "/a.pdf", err));
        EXPECT_NE(err, 0);
        EXPECT_EQ(ReadFile(top + "/a.pdf"), "old");
        if (std::string(blocker) == "link") {
            EXPECT_TRUE(ListNames(top + "/elsewhere").empty());  // never through the link
        }
    }
}

// A bind mount is a mount of its own, on the home's very device: a rename from it into the home
// trash fails, so its files go to the trash at its own top folder.
TEST(TrashByMount, ABindMountIsItsOwnTopFolder) {
    TempFolder dir;
    MakeFolder(dir / "real");
    MakeFolder(dir / "real/sub");
    if (!dir.Bind(dir / "real", "bound")) {
        GTEST_SKIP() << "bind mounts are not allowed here";
    }
    const std::string uid = std::to_string(::getuid());
    const Trashed t = TrashOne(dir / "bound/sub/a.pdf", "old");
    EXPECT_EQ(t.file, dir / ("bound/.Trash-" + uid + "/files/a.pdf"));
    // The path starts at the mount's own top, "bound", and not at the folder the files really live
    // in.
    EXPECT_EQ(InfoPath(t.info), "sub/a.pdf");
    int err = 0;
    EXPECT_TRUE(trash::RestoreFromTrash(t.file, dir / "bound/sub/a.pdf", err)) << strerror(err);
    // Read through "real": both names lead to the same folder, so the restored file has to show up
    // there too.
    EXPECT_EQ(ReadFile(dir / "real/sub/a.pdf"), "old");
}

// Where no trash can take a file, it stays where it is and the caller hears why; the trash is
// never reached through a link nor made in another user's folder.
TEST(TrashByMount, WhereNoTrashCanBeMadeNothingMoves) {
    const std::string uid = std::to_string(::getuid());
    enum class Block { linkAtTop, anotherUsers, immutableTop, linkedHomeTrash };
    for (const Block block :
         {Block::linkAtTop, Block::anotherUsers, Block::immutableTop, Block::linkedHomeTrash}) {
        SCOPED_TRACE(static_cast<int>(block));
        TempFolder dir;
        std::string top = dir / "top";
        // For the home trash case, top stays an ordinary folder in the TempFolder, so its files
        // belong to the home trash and not to one at the top of a mount.
        if (block != Block::linkedHomeTrash && !dir.MountTmpfs("top", 1 << 20)) {
            GTEST_SKIP() << "mounting a tmpfs is not allowed here";
        }
        MakeFolder(top);
        // Has to come before the switch: once top is immutable, nothing can be created in it. The
        // flag does not reach down into sub, so a.pdf can still be written there later.
        MakeFolder(top + "/sub");
        MakeFolder(dir / "elsewhere");
        const char* oldData = std::getenv("XDG_DATA_HOME");
        // Copied at once, because the pointer from getenv may not outlive a later setenv.
        const std::string savedData = oldData != nullptr ? oldData : "";
        switch (block) {
            case Block::linkAtTop:
                ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (top + "/.Trash-" + uid).c_str()),
                          0);
                break;
            case Block::anotherUsers:
                MakeFolder(top + "/.Trash-" + uid);
                ASSERT_EQ(::chown((top + "/.Trash-" + uid).c_str(), 65534, 65534), 0);
                break;
            case Block::immutableTop:
                if (std::system(("chattr +i '" + top + "' 2>/dev/null").c_str()) != 0) {
                    GTEST_SKIP() << "no immutable attribute here";
                }
                break;
            case Block::linkedHomeTrash:
                MakeFolder(dir / "data");
                // The home trash is the folder "Trash" inside XDG_DATA_HOME, so this link stands
                // exactly where it is looked for.
                ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "data/Trash").c_str()), 0);
                ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
                break;
        }
        WriteFile(top + "/sub/a.pdf", "old");
        int err = 0;
        EXPECT_FALSE(trash::MoveToTrash(top + "/sub/a.pdf", err));
        EXPECT_NE(err, 0);
        int reachErr = 0;
        FileDescriptor sub(::open((top + "/sub").c_str(), O_PATH | O_DIRECTORY));
        // The look must agree with the move that just failed; a yes here would promise the caller
        // a trash that refuses the file.
        EXPECT_FALSE(trash::CanTrashFrom(sub.get(), reachErr)) << "a look says the same";
        EXPECT_EQ(ReadFile(top + "/sub/a.pdf"), "old");
        EXPECT_TRUE(ListNames(dir / "elsewhere").empty()) << "never through the link";
        // While the flag is set, entries of top cannot be removed, which would hinder the clean-up
        // of the TempFolder.
        if (block == Block::immutableTop) {
            std::system(("chattr -i '" + top + "'").c_str());
        }
        // The environment belongs to the whole process, and later tests would look for their home
        // trash in this folder. An empty value counts as unset, so both are put back by unsetenv.
        if (block == Block::linkedHomeTrash) {
            savedData.empty() ? ::unsetenv("XDG_DATA_HOME")
                              : ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
        }
    }
}

// A look at whether a trash could take a file makes nothing, and says yes where a move would
// make the trash.
TEST(TrashByMount, ALookMakesNothing) {
    TempFolder dir;
    if (!dir.MountTmpfs("top", 1 << 20)) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    MakeFolder(dir / "top/sub");
    FileDescriptor sub(::open((dir / "top/sub").c_str(), O_PATH | O_DIRECTORY));
    int err = 0;
    // No .Trash-uid exists yet on the new tmpfs, so a yes means that one could be made; the
    // listing below shows that it was not.
    EXPECT_TRUE(trash::CanTrashFrom(sub.get(), err)) << strerror(err);
    EXPECT_EQ(ListNames(dir / "top"), std::vector<std::string>{"sub"});
}

}  // namespace
