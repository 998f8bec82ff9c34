// "zip.unzip_file" and the ZIP reader: every method, hostile archives, ZIP64.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "command_check.h"
#include "test_env.h"
#include "thelib/archive/zip/reader.h"
#include "thelib/base/unique_fd.h"
#include "zip_builder.h"

// Archives are written as aggregates with only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace testsupport;

namespace {

// Fixture archives and the `make_fixtures` module that can regenerate their contents sit together
// under the source tree's tests/fixtures/zip.
const fs::path kFixtures = fs::path(QUILLMARSH_SOURCE_DIR) / "tests" / "fixtures" / "zip";

// Runs a Python script from a file in a temporary directory and returns its standard output. The
// output goes to a file rather than a pipe so binary output comes back byte for byte. A non-zero
// exit only fails the expectation, so the caller still gets whatever output was written.
std::string run_python(const std::string& script) {
    TempDir t;
    write_file(t / "s.py", script);
    const std::string cmd = "python3 " + (t / "s.py").string() + " > " + (t / "out").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << script;
    return read_file(t / "out");
}

// Extracts through the routed "zip.unzip_file" command, as a caller of the application would, and
// returns its reply text, error or success.
std::string unzip(const fs::path& archive, const fs::path& out) {
    return route_text("zip.unzip_file", {{"input_file", archive.string()}, {"output_dir", out.string()}});
}

std::string ok_for(const fs::path& out) { return ok_text(out.string(), {out.string()}, "File unzipped successfully"); }

// Every file below dir as "relative path=content", links as "path->target".
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    // The recursive iterator does not descend into directory links, so a link that points outside
    // dir is listed but its target's contents are not.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), dir).string();
        // Link check comes first because is_directory follows links, and a link to a directory
        // would otherwise be listed as "name/".
        if (it->is_symlink()) out.push_back(rel + "->" + fs::read_symlink(it->path()).string());
        else if (it->is_directory()) out.push_back(rel + "/");
        else out.push_back(rel + "=" + read_file(it->path()));
    }
    // Sorted so that comparisons do not depend on the order the file system returns entries in.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UnzipFile, EachMethodFromPythonsZipfile) {
    TempDir t;
    const auto archive = t / "m.zip";
    run_python("import zipfile, os\n"
               "big = bytes((i * 7919) % 251 for i in range(300000))\n"
               "with zipfile.ZipFile(r'" + archive.string() + "', 'w') as z:\n"
               "    z.writestr('docs/', '')\n"
               "    z.writestr('docs/a.txt', 'stored', zipfile.ZIP_STORED)\n"
               "    z.writestr('sub/deflate.bin', big, zipfile.ZIP_DEFLATED)\n"
               "    z.writestr('bzip2.bin', big, zipfile.ZIP_BZIP2)\n"
               "    z.writestr('lzma.bin', big, zipfile.ZIP_LZMA)\n"
               "    z.writestr('empty.txt', '', zipfile.ZIP_DEFLATED)\n"
               "    z.writestr('caf\\u00e9.txt', 'utf8', zipfile.ZIP_STORED)\n");
    // The expected bytes come from the same generator expression as the archive script, so all
    // three compressed entries must match them exactly.
    const std::string big = run_python("import sys\nsys.stdout.buffer.write(bytes((i * 7919) % 251 for i in range(300000)))");
    // Two levels that do not exist yet, so a success here shows extraction creates missing parents
    // of output_dir.
    const auto out = t / "out" / "nested";
    ASSERT_EQ(unzip(archive, out), ok_for(out));
    EXPECT_EQ(read_file(out / "docs" / "a.txt"), "stored");
    EXPECT_EQ(read_file(out / "empty.txt"), "");
    EXPECT_EQ(read_file(out / "caf\u00e9.txt"), "utf8");
    for (const char* name : {"sub/deflate.bin", "bzip2.bin", "lzma.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(out / name), big);
    }
    // Files get 0666 and directories 0777 less the umask, nothing from the archive.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // umask can only be read by setting it, so the mask is swapped out and put straight back
    // before being used for the expected modes.
    EXPECT_EQ(static_cast<mode_t>(fs::status(out / "lzma.bin").permissions()), 0666 & ~mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(out / "sub").permissions()), 0777 & ~mask);
}

TEST(UnzipFile, Deflate64AndZstdFixtures) {
    // Expected contents are regenerated from the fixture module rather than stored, so the test
    // reads each fixture's data the way that module defines it.
    auto content = [](const std::string& name) {
        return run_python("import sys\nsys.path.insert(0, r'" + kFixtures.string() + "')\nimport make_fixtures\n"
                          "sys.stdout.buffer.write(make_fixtures.content('" + name + "'))");
    };
    TempDir t;
    ASSERT_EQ(unzip(kFixtures / "deflate64.zip", t / "d"), ok_for(t / "d"));
    EXPECT_EQ(read_file(t / "d" / "d64.bin"), content("d64.bin"));
    ASSERT_EQ(unzip(kFixtures / "zstd.zip", t / "z"), ok_for(t / "z"));
    EXPECT_EQ(read_file(t / "z" / "z.txt"), content("z.txt"));
    EXPECT_EQ(read_file(t / "z" / "dir" / "z2.bin"), content("dir/z2.bin"));
}

TEST(UnzipFile, EntryNamesAreMadeSafe) {
    TempDir t;
    const auto archive = t / "names.zip";
    write_file(archive, build_zip({
                            {"../../evil.sh", "1"},
                            {"/etc/passwd", "2"},
                            {"a\\b.txt", "3"},
                            {"x/./../y/z.txt", "4"},
                            {std::string("cut\0.exe", 8), "5"},
                            {"\x80\x9a\xe1.txt", "6"},  // code page 437: Ç Ü ß
                            {"dir\\", ""},
                        }));
    const auto out = t / "out";
    ASSERT_EQ(unzip(archive, out), ok_for(out));
    // Each name traced: leading ".." parts and the leading "/" are dropped, backslashes become
    // separators, "x/./../y" keeps x and y because ".." is dropped rather than applied, the name
    // stops at its NUL byte, and "dir\" becomes an empty directory.
    EXPECT_EQ(tree(out), (std::vector<std::string>{"a/", "a/b.txt=3", "cut=5", "dir/", "etc/", "etc/passwd=2",
                                                  "evil.sh=1", "x/", "x/y/", "x/y/z.txt=4", "\u00c7\u00dc\u00df.txt=6"}));
    // The temporary directory holds out/, names.zip and what is under out/, so a count two above
    // out's own shows no entry landed beside out/.
    EXPECT_EQ(tree(t.path()).size(), tree(out).size() + 2);  // out/ and names.zip only
}

TEST(UnzipFile, LinksInTheOutputDirectoryAreNeverFollowed) {
    TempDir t;
    const auto outside = t / "outside";
    const auto out = t / "out";
    fs::create_directories(outside);
    fs::create_directories(out);
    // linkdir leads to a directory outside out/, and linkfile to a file there that no entry may
    // change.
    fs::create_directory_symlink(outside, out / "linkdir");
    fs::create_symlink(outside / "victim", out / "linkfile");
    write_file(outside / "victim", "keep");

    write_file(t / "through.zip", build_zip({{"linkdir/pwn.txt", "x"}}));
    const std::string got = unzip(t / "through.zip", out);
    // The entry's parent directory is reached through linkdir, so extraction refuses to create it
    // instead of writing into outside/.
    EXPECT_TRUE(got.starts_with("error: Failed to create directory ")) << got;
    EXPECT_EQ(tree(outside), std::vector<std::string>{"victim=keep"});

    // A file entry over a link replaces the link, never the file it points to.
    write_file(t / "over.zip", build_zip({{"linkfile", "new"}}));
    ASSERT_EQ(unzip(t / "over.zip", out), ok_for(out));
    EXPECT_EQ(tree(outside), std::vector<std::string>{"victim=keep"});
    EXPECT_FALSE(fs::is_symlink(out / "linkfile"));
    EXPECT_EQ(read_file(out / "linkfile"), "new");

    // A symbolic-link entry becomes a regular file holding the link's text.
    write_file(t / "sym.zip", build_zip({{"ln", "/etc/passwd", 0, 0, {}, {}, {}, 0120777u << 16}}));
    ASSERT_EQ(unzip(t / "sym.zip", out), ok_for(out));
    EXPECT_FALSE(fs::is_symlink(out / "ln"));
    EXPECT_EQ(read_file(out / "ln"), "/etc/passwd");
}

TEST(UnzipFile, FailingEntriesLeaveNoPartialFile) {
    TempDir t;
    const std::string data(100000, 'q');
    const std::string deflated = raw_deflate(data);
    struct Case {
        const char* name;
        ZipItem item;
        std::string error_tail;
    };
    // A wrong CRC, declared sizes of 10, 5000 and 200000 against 100000 real bytes, and 64 bytes
    // of 0xff as deflate data each fail while f.bin is being written.
    const Case cases[] = {
        {"bad CRC", {"f.bin", data, 0, 0, 0x12345678u}, "Invalid checksum"},
        {"stored data longer than declared", {"f.bin", data, 0, 0, {}, 10}, "invalid Zip archive: the entry's data is longer than its declared size"},
        {"inflates past its declared size", {"f.bin", deflated, 8, 0, {}, 5000, data}, "invalid Zip archive: the entry's data is longer than its declared size"},
        {"inflates short of its declared size", {"f.bin", deflated, 8, 0, {}, 200000, data}, "invalid Zip archive: the entry's data is shorter than its declared size"},
        {"corrupt deflate data", {"f.bin", std::string(64, '\xff'), 8, 0, {}, 100, std::string(100, 'a')}, "corrupt deflate stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = t / "out";
        fs::remove_all(out);
        // An older f.bin with different content shows a failed entry leaves the existing file
        // unchanged rather than truncated or half written.
        write_file(out / "f.bin", "earlier");
        // first.txt comes before the failing entry, so it is extracted and stays, and the expected
        // tree shows nothing after the failure is written.
        write_file(t / "a.zip", build_zip({{"first.txt", "ok"}, c.item}));
        const std::string got = unzip(t / "a.zip", out);
        const std::string prefix = "error: Failed to copy file \"" + (out / "f.bin").string() + "\": ";
        EXPECT_TRUE(got.starts_with(prefix + c.error_tail)) << got;
        // The earlier file is untouched and no temporary file is left.
        EXPECT_EQ(tree(out), (std::vector<std::string>{"f.bin=earlier", "first.txt=ok"}));
    }
}

TEST(UnzipFile, ReaderRefusals) {
    TempDir t;
    const auto out = t / "out";
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // after "error: "
        std::vector<std::string> left;
    };
    // Two entries and no archive comment, so the 22-byte end record is the last thing in the
    // string.
    std::string truncated_cd = build_zip({{"a.txt", "a"}, {"b.txt", "b"}});
    // The end record claims a third entry that the central directory lacks.
    truncated_cd[truncated_cd.size() - 14] = 3;
    truncated_cd[truncated_cd.size() - 12] = 3;
    std::string multi = build_zip({{"a.txt", "a"}});
    // size-18 is the end record's offset 4, the number of this disk, which is set to 1 so the
    // archive claims more than one disk.
    multi[multi.size() - 18] = 1;
    const std::string archive = (t / "a.zip").string();
    const Case cases[] = {
        {"encrypted after a plain entry",
         build_zip({{"plain.txt", "p"}, {"secret.txt", "xxxx", 0, 1}}),
         "unsupported Zip archive: Password required to decrypt file", {"plain.txt=p"}},
        {"unknown method", build_zip({{"m.txt", "xx", 6}}), "unsupported Zip archive: Compression method not supported", {}},
        {"not a zip", "just text, no archive", "Failed to read zip archive \"" + archive + "\": invalid Zip archive: Invalid zip header", {}},
        {"truncated central directory", truncated_cd,
         "Failed to read zip archive \"" + archive + "\": invalid Zip archive: Invalid central directory header", {}},
        {"multi-disk", multi,
         "Failed to read zip archive \"" + archive + "\": unsupported Zip archive: Support for multi-disk files is not implemented", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        write_file(t / "a.zip", c.bytes);
        EXPECT_EQ(unzip(t / "a.zip", out), error_text(c.error));
        // The output directory exists in every case, even when the archive cannot be read, so it
        // is created before the archive is opened.
        ASSERT_TRUE(fs::is_directory(out));
        EXPECT_EQ(tree(out), c.left);
    }
    fs::remove_all(out);
    // A missing archive fails on opening, and out/ has still been created.
    EXPECT_EQ(unzip(t / "missing.zip", out),
              error_text("Failed to open file \"" + (t / "missing.zip").string() + "\": No such file or directory (os error 2)"));
    EXPECT_TRUE(fs::is_directory(out));
}

TEST(UnzipFile, ExtractingTwiceOverwritesAndKeepsOtherFiles) {
    TempDir t;
    const auto out = t / "out";
    write_file(t / "a.zip", build_zip({{"sub/x.txt", "one"}}));
    ASSERT_EQ(unzip(t / "a.zip", out), ok_for(out));
    write_file(out / "other.txt", "mine");
    write_file(t / "a.zip", build_zip({{"sub/x.txt", "two"}}));
    ASSERT_EQ(unzip(t / "a.zip", out), ok_for(out));
    EXPECT_EQ(tree(out), (std::vector<std::string>{"other.txt=mine", "sub/", "sub/x.txt=two"}));
    // input_path is the alternative key; output_dir is required.
    EXPECT_EQ(route_text("zip.unzip_file", {{"input_path", (t / "a.zip").string()}, {"output_dir", out.string()}}), ok_for(out));
    EXPECT_TRUE(route_text("zip.unzip_file", {{"input_file", (t / "a.zip").string()}}).starts_with("error: "));
}

// A ZIP64 archive whose first entry is 4 GiB + 16 bytes of zeros, kept sparse
// on disk, followed by a small entry whose local header lies beyond 4 GiB.
TEST(ZipReader, Zip64ArchiveOverFourGiB) {
    TempDir t;
    const auto path = t / "big.zip";
    // One more than 2^32 - 1 would already need ZIP64. 2^32 + 16 = 4294967312 cannot fit any
    // 32-bit size field.
    const std::uint64_t big = (1ull << 32) + 16;
    std::string head;
    put32(head, 0x04034b50);
    put16(head, 45);
    put16(head, 0);
    put16(head, 0);
    put32(head, 0);
    put32(head, 0);  // CRC, not read here
    // Both sizes are 0xffffffff, so the real values come from the ZIP64 extra field (id 1, 16
    // bytes) written after the name.
    put32(head, 0xffffffffu);
    put32(head, 0xffffffffu);
    put16(head, 7);
    put16(head, 20);
    head += "big.bin";
    put16(head, 1);
    put16(head, 16);
    put64(head, big);
    put64(head, big);
    // The local header is 30 fixed bytes, a 7-byte name and 20 extra bytes, 57 in all, so the
    // small entry starts at 57 + 4294967312 = 4294967369.
    const std::uint64_t small_offset = head.size() + big;
    std::string tail;
    put32(tail, 0x04034b50);
    put16(tail, 45);
    put16(tail, 0);
    put16(tail, 0);
    put32(tail, 0);
    const std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>("small"), 5));
    put32(tail, crc);
    put32(tail, 5);
    put32(tail, 5);
    put16(tail, 9);
    put16(tail, 0);
    tail += "small.txt";
    tail += "small";
    // The small entry's header, name and data take 30 + 9 + 5 = 44 bytes, so the central directory
    // starts 44 bytes after small_offset.
    const std::uint64_t cd_offset = small_offset + tail.size();
    std::string cd;
    auto central = [&](const std::string& name, std::uint64_t size, std::uint64_t offset, std::uint32_t c, bool z64) {
        put32(cd, 0x02014b50);
        put16(cd, 0x032d);
        put16(cd, 45);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, 0);
        put32(cd, c);
        put32(cd, z64 ? 0xffffffffu : static_cast<std::uint32_t>(size));
        put32(cd, z64 ? 0xffffffffu : static_cast<std::uint32_t>(size));
        put16(cd, static_cast<std::uint16_t>(name.size()));
        // The extra field is its 4-byte header plus 24 bytes (two sizes and the offset) for the
        // big entry, or 4 + 8 (offset only) for the small one.
        put16(cd, z64 ? 28 : 12);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, 0);
        // Every entry's local header offset is 0xffffffff, so the reader must take both offsets, 0
        // and beyond 4 GiB, from the ZIP64 extra field.
        put32(cd, 0xffffffffu);
        cd += name;
        put16(cd, 1);
        put16(cd, z64 ? 24 : 8);
        if (z64) {
            put64(cd, size);
            put64(cd, size);
        }
        put64(cd, offset);
    };
    central("big.bin", big, 0, 0, true);
    central("small.txt", 5, small_offset, crc, false);
    const std::uint64_t z64_eocd = cd_offset + cd.size();
    std::string end;
    put32(end, 0x06064b50);
    // 44 counts the ZIP64 end record's bytes after this size field, which leaves 56 bytes for the
    // whole record.
    put64(end, 44);
    put16(end, 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, 2);
    put64(end, 2);
    put64(end, cd.size());
    put64(end, cd_offset);
    // The locator points back at the ZIP64 end record and says the archive spans one disk.
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, z64_eocd);
    put32(end, 1);
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // Count, size and offset fields all hold their maximum, which sends the reader to the ZIP64
    // end record for the real values.
    put16(end, 0xffff);
    put16(end, 0xffff);
    put32(end, 0xffffffffu);
    put32(end, 0xffffffffu);
    put16(end, 0);
    {
        std::ofstream f(path, std::ios::binary);
        f << head;
        // Seeking past the header leaves a hole that reads back as the big entry's zeros without
        // being written to disk.
        f.seekp(static_cast<std::streamoff>(small_offset));
        f << tail << cd << end;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts 512-byte units, so under 1 MiB allocated for a file of over 4 GiB shows the
    // hole was kept.
    ASSERT_LT(st.st_blocks * 512, 1 << 20);  // sparse on disk
    project::thelib::UniqueFd fd(::open(path.c_str(), O_RDONLY));
    auto archive = project::thelib::zip::Archive::read(fd.get());
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->entries().size(), 2u);
    EXPECT_EQ(archive->entries()[0].size, big);
    EXPECT_EQ(archive->entries()[0].compressed_size, big);
    EXPECT_EQ(archive->entries()[1].local_header_offset, small_offset);
    // Reading the small entry checks that its local header is found at the offset beyond 4 GiB
    // taken from the ZIP64 field.
    auto reader = archive->open(archive->entries()[1]);
    ASSERT_TRUE(reader) << reader.error();
    char buf[16];
    auto n = (*reader)->read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(std::string(buf, *n), "small");
    // A second read returning 0 shows the entry ends after its five declared bytes.
    EXPECT_EQ(*(*reader)->read(buf, sizeof buf), 0u);
    // Only opening is checked for the big entry, so the test never reads through its 4 GiB of
    // zeros.
    EXPECT_TRUE(archive->open(archive->entries()[0]));
}

}  // namespace
