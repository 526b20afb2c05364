/*
 * Tests AtomicFile, which writes to a temporary beside its target and shows nothing at the target
 * until commit, together with its helpers. is_temporary_name recognises the temporaries made for a
 * target, remove_temporaries_for deletes the leftovers of one target, and destination_kind
 * classifies what a path holds. Folder listings at the end of the tests show that no temporary
 * outlives a commit, a failed write or an abandoned file, and that anything other than a regular
 * file is refused untouched.
 */
#include "atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fifo_guard.h"
#include "file_size_limit.h"
#include "scratch_dir.h"
#include "special_files.h"
#include "utf8_text.h"

namespace qo {
namespace {

namespace fs = std::filesystem;
using test::folder_entries;
using test::read_file;
using test::write_file;

// Each test gets its own ScratchDir, so folder_entries sees only what that test made.
class AtomicFileTest : public ::testing::Test {
protected:
    test::ScratchDir dir;
};

// Every valid file name gets a valid temporary beside it, however long, and
// two names alike in their first 240 bytes still get two temporaries.
TEST_F(AtomicFileTest, TemporariesOfLongNamesStayWithinTheLimitAndApart) {
    std::string euros;
    while (euros.size() < NAME_MAX) euros += "\xe2\x82\xac";  // three bytes each: 255 in all
    // The names cover a short one, names near and at NAME_MAX, one of multibyte characters whose
    // temporary must be shortened on a character boundary, and two that differ only after byte
    // 240.
    const std::string names[] = {"out.xlsx",
                                 std::string(250, 'a'),
                                 std::string(NAME_MAX, 'b'),
                                 euros,
                                 std::string(240, 'c') + "-first",
                                 std::string(240, 'c') + "-second"};
    // Every file stays open until all are written, so their temporaries exist side by side and
    // must have distinct names.
    std::vector<std::unique_ptr<AtomicFile>> open;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        open.push_back(std::make_unique<AtomicFile>(dir / name));
        const std::string temporary = open.back()->temporary_path().filename().string();
        EXPECT_LE(temporary.size(), std::size_t{NAME_MAX});
        EXPECT_EQ(invalid_utf8_offset(temporary), std::string::npos) << "cut inside a character";
        EXPECT_EQ(open.back()->folder(), dir.path());
        EXPECT_TRUE(is_temporary_name(name, temporary));
        open.back()->write(name);
    }
    // After the commits the folder holds exactly the sorted names, so no temporary remains.
    for (const auto& file : open) file->commit();
    for (const std::string& name : names) EXPECT_EQ(read_file(dir / name), name);
    std::vector<std::string> sorted(std::begin(names), std::end(names));
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(folder_entries(dir.path()), sorted);
}

// The accepted form is a dot, the target name, a dot, 16 lower-case hex digits and .tmp. Other
// digit counts, upper case, anything after .tmp and a leading prefix are all rejected.
TEST_F(AtomicFileTest, RecognisesOnlyItsOwnTemporaries) {
    AtomicFile file(dir / "out.xlsx");
    const std::string own = file.temporary_path().filename().string();
    EXPECT_TRUE(is_temporary_name("out.xlsx", own));
    EXPECT_FALSE(is_temporary_name("out.xls", own));
    EXPECT_FALSE(is_temporary_name("other.xlsx", own));
    for (const std::string other : {"out.xlsx", "keep.tmp", ".out.xlsx.tmp", ".out.xlsx.4711.tmp",
                                    ".out.xlsx.0123456789ABCDEF.tmp", ".out.xlsx.0123456789abcdef.tmp~",
                                    ".out.xlsx.0123456789abcdefa.tmp", "x.out.xlsx.0123456789abcdef.tmp"})
        EXPECT_FALSE(is_temporary_name("out.xlsx", other)) << other;
    EXPECT_TRUE(is_temporary_name("out.xlsx", ".out.xlsx.0123456789abcdef.tmp"));
}

// With owner read and write only, commit must give the replacement the earlier file's permissions
// rather than default ones.
TEST_F(AtomicFileTest, CommitKeepsPermissionsAndFailuresKeepTheEarlierFile) {
    const fs::path path = dir / "config.json";
    write_file(path, "earlier");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    {
        AtomicFile file(path);
        file.write("first draft, longer than the second");
        // clear drops the longer first draft. Reading "second" after the commit shows no tail of
        // it remained.
        file.clear();
        file.write("second");
        EXPECT_EQ(read_file(path), "earlier");  // nothing shows before the commit
        file.commit();
    }
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    {
        AtomicFile file(path);
        // A 4-byte limit makes the 9-byte write fail with file_too_large, and the error must name
        // the target, not the temporary.
        test::FileSizeLimit limit(4);
        try {
            file.write("cut short");
            ADD_FAILURE() << "a write past the limit succeeded";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_too_large);
            EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(".tmp"), std::string::npos) << e.what();
        }
        EXPECT_THROW(file.commit(), std::system_error);  // abandoned for good
    }
    { AtomicFile never_committed(path); }
    // Neither a destructor without commit nor a constructor whose folder is missing may leave
    // anything behind: only config.json, with the committed text.
    EXPECT_THROW(AtomicFile(dir / "missing" / "x"), std::system_error);
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
}

// What a process ending mid-write leaves is found by the writer's own naming,
// beside the file a link leads to.
TEST_F(AtomicFileTest, LeftoversOfOneTargetAreRemovedAndNothingElse) {
    // out.xlsx links into real/, so its temporary lives in real/ next to other.xlsx's. Removing
    // the leftovers for out.xlsx must delete only its own, sparing another target's temporary and
    // keep.tmp.
    fs::create_directory(dir / "real");
    fs::create_symlink("real/out.xlsx", dir / "out.xlsx");
    AtomicFile left(dir / "out.xlsx");
    AtomicFile other(dir / "real" / "other.xlsx");
    EXPECT_EQ(left.folder(), dir / "real");
    write_file(dir / "real" / "keep.tmp", "");
    remove_temporaries_for(dir / "out.xlsx");
    EXPECT_FALSE(fs::exists(left.temporary_path()));
    EXPECT_TRUE(fs::exists(other.temporary_path()));
    EXPECT_TRUE(fs::exists(dir / "real" / "keep.tmp"));
    remove_temporaries_for(dir / "missing" / "out.xlsx");  // nothing there: no error
}

// Only a regular file, or nothing, is ever replaced: a pipe, a device, a
// socket or a folder stays what it is, through a link too, and the refusal
// names what it is. None is opened, so a pipe cannot hold the writer up.
TEST_F(AtomicFileTest, OnlyARegularFileOrNothingIsReplaced) {
    // Each case must throw from the constructor with a message naming the kind, through the link
    // too, and the path's type must be unchanged afterwards.
    test::FifoGuard fifo(dir / "pipe");
    test::BoundSocket socket(dir / "socket");
    fs::create_directory(dir / "folder");
    fs::create_symlink("pipe", dir / "pipe link");
    struct Case {
        std::string name;
        fs::file_type type;
        std::string what;
    };
    std::vector<Case> cases{
        {"pipe", fs::file_type::fifo, "pipe: it is a named pipe, not a regular file"},
        {"pipe link", fs::file_type::fifo,
         "pipe link (links to " + (dir / "pipe").string() + "): it is a named pipe"},
        {"socket", fs::file_type::socket, "socket: it is a socket, not a regular file"},
        {"folder", fs::file_type::directory, "folder: it is a folder, not a regular file"},
    };
    // A device may not be creatable here, so that case is added only when make_null_device
    // succeeds.
    if (test::make_null_device(dir / "null"))
        cases.push_back(
            {"null", fs::file_type::character, "null: it is a character device, not a regular file"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            AtomicFile file(dir / c.name);
            ADD_FAILURE() << "a temporary was reserved for it";
        } catch (const std::system_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
        EXPECT_EQ(fs::status(dir / c.name).type(), c.type);
    }

    // Something put in the file's place while it was written is not replaced either.
    {
        // The pipe made after the write but before commit is in the way. Commit must refuse it,
        // leave it a pipe and remove the temporary.
        AtomicFile file(dir / "late");
        file.write("content");
        ASSERT_EQ(::mkfifo((dir / "late").c_str(), 0600), 0);
        EXPECT_THROW(file.commit(), std::system_error);
    }
    EXPECT_EQ(fs::status(dir / "late").type(), fs::file_type::fifo);
    for (const auto& name : folder_entries(dir.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
    // opened() being false shows that no case opened the pipe.
    EXPECT_FALSE(fifo.opened());
}

// A dangling link and a path below a regular file count as absent; a link to a regular file counts
// as that file.
TEST_F(AtomicFileTest, DestinationKinds) {
    fs::create_symlink("nowhere", dir / "dangling");
    write_file(dir / "file", "");
    fs::create_symlink("file", dir / "file link");
    EXPECT_EQ(destination_kind(dir / "absent"), DestinationKind::absent);
    EXPECT_EQ(destination_kind(dir / "dangling"), DestinationKind::absent);
    EXPECT_EQ(destination_kind(dir / "file link"), DestinationKind::regular_file);
    EXPECT_EQ(destination_kind(dir / "file" / "below"), DestinationKind::absent);
}

}  // namespace
}  // namespace qo
