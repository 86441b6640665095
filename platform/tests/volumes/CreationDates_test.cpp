// Creation dates that others see: Samba's user.DOSATTRIB (read back by Samba's own decoder and by a
// real Samba server on loopback), NTFS through ntfs-3g (read back from the image by ntfsinfo), the
// kernel's SMB client (a double), and FAT's two-second times.
#include "platform/tests/volumes/VolumeSupport.h"

#include <CoreFoundation/CoreFoundation.h>

#include <sys/stat.h>

#include <vector>

using namespace filestest;
using namespace voltest;

namespace {

constexpr char kSambaAttr[] = "user.DOSATTRIB";
constexpr int64_t kDay = 86400;
constexpr int64_t k2010 = 1262304000;  // 2010-01-01T00:00:00Z

uint64_t ntOf(int64_t unixSeconds)
{
    return static_cast<uint64_t>(unixSeconds + 11644473600) * 10000000u;
}

std::string ntBytes(int64_t unixSeconds)
{
    uint64_t nt = ntOf(unixSeconds);
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<char>((nt >> (8 * i)) & 0xFF);
    return b;
}

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string bytesOfHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A blob made by Samba's own encoder.
std::string sambaPacked(const std::string &json)
{
    hxtest::TempDir dir;
    std::string spec = dir.makeFile("spec.json", json);
    std::string out;
    EXPECT_EQ(Shell(std::string("/usr/bin/python3 ") + HORLIX_SOURCE_DIR + "/platform/tests/volumes/dosattrib.py pack " +
                        spec,
                    &out),
              0)
        << out;
    return bytesOfHex(out.substr(0, out.find('\n')));
}

void setAttr(const std::string &path, const char *name, const std::string &value)
{
    ASSERT_EQ(lsetxattr(path.c_str(), name, value.data(), value.size(), 0), 0) << path << " " << name;
}

OSErr setCreation(const std::string &path, int64_t when)
{
    return writeDates(refFor(path), kFSCatInfoCreateDate, when, 0, 0);
}

int64_t creationOf(const std::string &path)
{
    Dates d;
    EXPECT_EQ(readDates(refFor(path), d), noErr) << path;
    return d.create;
}

std::string ownValue(int64_t seconds)
{
    std::string v(1, '\1');
    for (int i = 0; i < 8; ++i)
        v += static_cast<char>((static_cast<uint64_t>(seconds) >> (8 * i)) & 0xFF);
    return v;
}

// A JSON object's fields as "name=value" text, but for the one left out.
std::string fieldsBut(std::string json, const std::string &leftOut)
{
    size_t at = json.find("\"" + leftOut + "\"");
    if (at == std::string::npos)
        return json;
    size_t end = json.find_first_of(",}", at);
    json.erase(at, end - at);
    return json;
}

}  // namespace

// Samba's attribute on local files, as Samba's encoder writes each version: the creation date is
// read from it and written into it, every other field kept exactly; a version that keeps no
// creation time Samba reads is refused and left alone. Our own attribute goes where it is written.
TEST(SambaAttribute, CreationTimeIsReadAndWrittenAndEveryOtherFieldKept)
{
    if (!HaveSambaPython())
        GTEST_SKIP() << "python3-samba is not installed";
    hxtest::TempDir dir;
    const int64_t stored = k2010 + 12345;
    const int64_t wanted = k2010 - 400 * kDay + 7;
    struct Row {
        const char *name;
        std::string json;     // Samba's blob, made by its encoder
        bool readsStored;     // its create_time is what Samba shows
        OSErr writeStatus;
        const char *kind;     // "file" or "folder"
    } rows[] = {
        {"version 5, as Samba 4.17 writes", R"({"version":5,"valid_flags":17,"attrib":32,"create_time":)" +
                                                 std::to_string(ntOf(stored)) + "}",
         true, noErr, "file"},
        {"version 5, hidden and read-only folder",
         R"({"version":5,"valid_flags":17,"attrib":19,"create_time":)" + std::to_string(ntOf(stored)) + "}", true,
         noErr, "folder"},
        {"version 5 without the create-time flag",
         R"({"version":5,"valid_flags":1,"attrib":34,"create_time":)" + std::to_string(ntOf(stored)) + "}", false,
         noErr, "file"},
        {"version 4, as ksmbd writes, with itime",
         R"({"version":4,"valid_flags":81,"attrib":32,"itime":)" + std::to_string(ntOf(stored - kDay)) +
             R"(,"create_time":)" + std::to_string(ntOf(stored)) + "}",
         true, noErr, "file"},
        {"version 3 with its attribute string and sizes",
         R"({"version":3,"attrib_hex":"0x22","valid_flags":17,"attrib":34,"ea_size":3,"size":9,"alloc_size":4096,)"
         R"("create_time":)" + std::to_string(ntOf(stored)) + R"(,"change_time":)" + std::to_string(ntOf(stored + 5)) +
             "}",
         true, noErr, "file"},
        {"version 1, which Samba reads no creation time from",
         R"({"version":1,"attrib_hex":"0x20","attrib":32,"create_time":)" + std::to_string(ntOf(stored)) + "}", false,
         errFSOperationNotSupported, "file"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = std::string(row.kind) == "folder" ? dir.makeDir("d" + std::to_string(n))
                                                              : dir.makeFile("f" + std::to_string(n), "x");
        ++n;
        std::string blob = sambaPacked(row.json);
        ASSERT_FALSE(blob.empty());
        setAttr(path, kSambaAttr, blob);
        setAttr(path, kCreationAttr, ownValue(stored - 3 * kDay));  // left by an earlier Horlix
        std::string before = SambaDecoded(path);
        ASSERT_NE(before, "");

        EXPECT_EQ(creationOf(path), row.readsStored ? stored : statxOf(path).stx_btime.tv_sec);
        EXPECT_EQ(setCreation(path, wanted), row.writeStatus);

        std::string after = SambaDecoded(path);
        if (row.writeStatus != noErr) {
            EXPECT_EQ(xattrOf(path, kSambaAttr), blob) << "refused: left exactly as it was";
            EXPECT_EQ(xattrOf(path, kCreationAttr), ownValue(stored - 3 * kDay));
            continue;
        }
        EXPECT_EQ(creationOf(path), wanted);
        EXPECT_NE(after.find("\"create_time\": " + std::to_string(ntOf(wanted))), std::string::npos) << after;
        std::string flagsBefore = FieldOf(before, "\"valid_flags\": ");
        EXPECT_NE(after.find("\"valid_flags\": " + std::to_string(std::stoul(flagsBefore) | 0x10)), std::string::npos)
            << after;
        EXPECT_EQ(fieldsBut(fieldsBut(after, "create_time"), "valid_flags"),
                  fieldsBut(fieldsBut(before, "create_time"), "valid_flags"))
            << "every other field as it was";
        EXPECT_EQ(xattrOf(path, kCreationAttr), "<none>") << "one truth: ours is gone";
        EXPECT_EQ(xattrOf(path, kSambaAttr).size(), blob.size());
    }
    // One larger than any Samba writes: not read, and neither replaced nor joined by ours.
    std::string large = dir.makeFile("large", "x");
    std::string blob(300, '\x01');
    setAttr(large, kSambaAttr, blob);
    EXPECT_EQ(creationOf(large), statxOf(large).stx_btime.tv_sec);
    EXPECT_EQ(setCreation(large, wanted), errFSOperationNotSupported);
    char value[512];
    EXPECT_EQ(lgetxattr(large.c_str(), kSambaAttr, value, sizeof value), 300);
    EXPECT_EQ(std::string(value, 300), blob);
    EXPECT_EQ(xattrOf(large, kCreationAttr), "<none>");
}

// Without Samba's attribute our own holds the date, and none is invented; with the preference on
// (on a volume met afterwards) one is made, with the attribute bits Samba derives from its absence.
TEST(SambaAttribute, NoneIsMadeUnlessThePreferenceAsks)
{
    if (!HaveSambaPython())
        GTEST_SKIP() << "python3-samba is not installed";
    Tmpfs volume;
    if (!volume.ok())
        GTEST_SKIP() << volume.reason();
    hxtest::TempDir dir;
    std::string plain = dir.makeFile("plain", "x");
    const int64_t wanted = k2010 + 99;
    ASSERT_EQ(setCreation(plain, wanted), noErr);
    EXPECT_EQ(xattrOf(plain, kSambaAttr), "<none>");
    EXPECT_EQ(xattrOf(plain, kCreationAttr), ownValue(wanted));

    CFPreferencesSetAppValue(CFSTR("MakeSambaAttributes"), kCFBooleanTrue, CFSTR("org.horlix.platform"));
    ASSERT_TRUE(CFPreferencesAppSynchronize(CFSTR("org.horlix.platform")));
    std::string file = volume.path() + "/file";
    std::string script = volume.path() + "/script";
    std::ofstream(file) << "x";
    std::ofstream(script) << "x";
    chmod(script.c_str(), 0755);
    std::string folder = volume.path() + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Row {
        std::string path;
        int attrib;
    } rows[] = {{file, 0}, {script, 0x20}, {folder, 0x10}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        ASSERT_EQ(setCreation(row.path, wanted), noErr);
        std::string decoded = SambaDecoded(row.path);
        EXPECT_NE(decoded.find("\"create_time\": " + std::to_string(ntOf(wanted))), std::string::npos) << decoded;
        EXPECT_NE(decoded.find("\"attrib\": " + std::to_string(row.attrib)), std::string::npos) << decoded;
        EXPECT_NE(decoded.find("\"valid_flags\": 17"), std::string::npos) << decoded;
        EXPECT_EQ(xattrOf(row.path, kCreationAttr), "<none>");
        EXPECT_EQ(creationOf(row.path), wanted);
    }
}

// A real Samba server shares a folder: files and folders its clients made, with the attribute bits
// they set, and files made here. What Horlix writes is what the server then shows as create_time,
// with the attribute bits unchanged; a file made here keeps the date to Horlix alone.
TEST(SambaServer, ShowsTheCreationDateWrittenWithAttributeBitsUnchanged)
{
    if (!HaveSambaPython())
        GTEST_SKIP() << "python3-samba is not installed";
    hxtest::TempDir share;
    chmod(share.path().c_str(), 0777);
    SambaServer server(share.path());
    if (!server.ok())
        GTEST_SKIP() << server.reason();
    std::string local = share.makeFile("upload.txt", "from a client");
    int status = 0;
    std::string out = server.client("put " + local + " client.txt; put " + local +
                                        " hidden.txt; setmode hidden.txt +hr; mkdir folder; put " + local +
                                        " later.txt",
                                    &status);
    ASSERT_EQ(status, 0) << out;
    std::string made = share.makeFile("local.txt", "made here");
    // A file made here that a client touched later: Samba made its attribute then.
    setAttr(share / "later.txt", kCreationAttr, ownValue(k2010));
    server.client("setmode later.txt +a");

    struct Row {
        const char *name;
        bool sambaMadeIt;
    } rows[] = {{"client.txt", true}, {"hidden.txt", true}, {"folder", true}, {"later.txt", true},
                {"local.txt", false}};
    int i = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = share / row.name;
        EXPECT_EQ(xattrOf(path, kSambaAttr) != "<none>", row.sambaMadeIt);
        std::string attributesBefore = server.attributes(row.name);
        std::string decodedBefore = SambaDecoded(path);
        int64_t serverBefore = server.createTime(row.name);
        ASSERT_GT(serverBefore, 0) << server.client("allinfo " + std::string(row.name));
        const int64_t wanted = k2010 + 1000 * ++i;
        ASSERT_EQ(setCreation(path, wanted), noErr);
        EXPECT_EQ(creationOf(path), wanted);
        EXPECT_EQ(server.attributes(row.name), attributesBefore);
        if (row.sambaMadeIt) {
            EXPECT_EQ(server.createTime(row.name), wanted);
            EXPECT_EQ(fieldsBut(SambaDecoded(path), "create_time"), fieldsBut(decodedBefore, "create_time"));
            EXPECT_EQ(xattrOf(path, kCreationAttr), "<none>");
        } else {
            // Samba shows the birth time (rounded to the second one way or the other).
            EXPECT_LE(std::abs(server.createTime(row.name) - statxOf(path).stx_btime.tv_sec), 1)
                << "no attribute of Samba's is invented";
            EXPECT_EQ(xattrOf(path, kSambaAttr), "<none>");
        }
    }
    EXPECT_NE(server.attributes("hidden.txt").find("H"), std::string::npos);
    EXPECT_NE(server.attributes("hidden.txt").find("R"), std::string::npos);
}

// NTFS through ntfs-3g on a loop device: the volume's own creation time is read and written for
// every kind of item, ours is removed where one was left, and the image read afterwards by
// ntfsinfo shows the dates. A date beyond NT times and a read-only mount are refused, unchanged.
TEST(NtfsVolume, CreationTimeIsTheVolumesOwnAndSurvivesTheUnmount)
{
    FuseImage ntfs("ntfs");
    if (!ntfs.ok())
        GTEST_SKIP() << ntfs.reason();
    std::string root = ntfs.path();
    std::ofstream(root + "/file") << "x";
    std::ofstream(root + "/older") << "x";
    ASSERT_EQ(mkdir((root + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (root + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    setAttr(root + "/older", kCreationAttr, ownValue(k2010));
    struct Row {
        const char *name;
        int64_t wanted;
    } rows[] = {{"file", k2010 + 11}, {"older", k2010 - 800 * kDay}, {"folder", k2010 + 33},
                {"link", 86400 * 365}, {"fifo", k2010 + 55 * kDay}};
    EXPECT_EQ(InChild([&] {
                  Findings f;
                  for (const Row &row : rows) {
                      std::string path = root + "/" + row.name;
                      f.equal(setCreation(path, row.wanted), noErr, std::string(row.name) + " written");
                      f.equal(creationOf(path), row.wanted, std::string(row.name) + " read back");
                      f.equal(hexOf(xattrOf(path, "system.ntfs_crtime")), hexOf(ntBytes(row.wanted)),
                              std::string(row.name) + " system.ntfs_crtime");
                      f.equal(xattrOf(path, kCreationAttr), "<none>", std::string(row.name) + " our attribute");
                      f.equal(xattrNames(root).find(kCreationAttr), std::string::npos, "a record in the folder");
                  }
                  // Beyond the year 30828: refused, the creation time unchanged.
                  f.equal(setCreation(root + "/file", int64_t(1) << 46), paramErr, "beyond NT times");
                  f.equal(hexOf(xattrOf(root + "/file", "system.ntfs_crtime")), hexOf(ntBytes(rows[0].wanted)),
                          "unchanged after the refusal");
                  return f.text;
              }),
              "");

    ASSERT_TRUE(ntfs.unmount()) << ntfs.lastOutput();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string out;
        ASSERT_EQ(Shell("ntfsinfo -F /" + std::string(row.name) + " " + ntfs.image(), &out), 0) << out;
        EXPECT_EQ(ParseUTC(FieldOf(out, "File Creation Time:")), row.wanted) << out;
    }

    ASSERT_TRUE(ntfs.mount("ro")) << ntfs.lastOutput();
    EXPECT_EQ(InChild([&] {
                  Findings f;
                  f.equal(setCreation(root + "/file", k2010), wrPermErr, "read-only mount");
                  return f.text;
              }),
              "");
    EXPECT_EQ(hexOf(xattrOf(root + "/file", "system.ntfs_crtime")), hexOf(ntBytes(rows[0].wanted)));
}

// The kernel's SMB client keeps the server's creation time in user.cifs.creationtime. The double
// says that a tmpfs is such a mount: files and folders take their dates there, links keep theirs in
// their folder as everywhere; a value of another length reads as the birth time; a read-only
// mount is refused with nothing changed.
TEST(SmbClientVolume, CreationTimeGoesToTheServersAttribute)
{
    Tmpfs volume;
    if (!volume.ok())
        GTEST_SKIP() << volume.reason();
    std::string root = volume.path();
    struct stat st {};
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    FakeSmbClientVolume(st.st_dev);
    std::ofstream(root + "/file") << "x";
    std::ofstream(root + "/short") << "x";
    ASSERT_EQ(mkdir((root + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (root + "/link").c_str()), 0);
    setAttr(root + "/file", kCreationAttr, ownValue(k2010));
    setAttr(root + "/short", "user.cifs.creationtime", "1234");
    EXPECT_EQ(creationOf(root + "/short"), statxOf(root + "/short").stx_btime.tv_sec);
    EXPECT_EQ(creationOf(root + "/file"), statxOf(root + "/file").stx_btime.tv_sec) << "ours is not consulted";

    struct Row {
        const char *name;
        int64_t wanted;
        bool server;
    } rows[] = {{"file", k2010 + 1, true}, {"folder", k2010 + 2, true}, {"short", k2010 + 3, true},
                {"link", k2010 + 4, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = root + "/" + row.name;
        ASSERT_EQ(setCreation(path, row.wanted), noErr);
        EXPECT_EQ(creationOf(path), row.wanted);
        if (row.server) {
            EXPECT_EQ(xattrOf(path, "user.cifs.creationtime"), ntBytes(row.wanted));
            EXPECT_EQ(xattrOf(path, kCreationAttr), "<none>");
        }
    }
    ASSERT_EQ(mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(setCreation(root + "/file", k2010 + 9), wrPermErr);
    EXPECT_EQ(xattrOf(root + "/file", "user.cifs.creationtime"), ntBytes(k2010 + 1));
    ForgetFakeVolumes();
}

// FAT keeps even seconds: an odd one written is refused and undone instead of stored a second
// early, an even one sticks and compares equal next time.
TEST(FatVolume, OddSecondsAreRefusedAndNothingChanges)
{
    FuseImage fat("fat");
    if (!fat.ok())
        GTEST_SKIP() << fat.reason();
    std::string path = fat.path() + "/file.txt";
    std::ofstream(path) << "content";
    setTimes(path, k2010, k2010);
    struct Row {
        const char *name;
        FSCatalogInfoBitmap which;
        int64_t mod;
        OSErr status;
    } rows[] = {
        {"odd modification", kFSCatInfoContentMod | kFSCatInfoAccessDate, k2010 + 86401, paramErr},
        {"even modification", kFSCatInfoContentMod | kFSCatInfoAccessDate, k2010 + 86402, noErr},
        {"odd modification and creation alike", 0x1E0, k2010 + 3 * 86400 + 59, paramErr},
        {"even modification and creation alike", 0x1E0, k2010 + 3 * 86400 + 58, noErr},
    };
    EXPECT_EQ(InChild([&] {
                  Findings f;
                  for (const Row &row : rows) {
                      struct statx before = statxOf(path);
                      f.equal(writeDates(refFor(path), row.which, row.mod, row.mod, row.mod), row.status,
                              std::string(row.name) + ": status");
                      struct statx after = statxOf(path);
                      int64_t want = row.status == noErr ? row.mod : before.stx_mtime.tv_sec;
                      f.equal(after.stx_mtime.tv_sec, want, std::string(row.name) + ": mtime");
                      Dates d;
                      readDates(refFor(path), d);
                      f.equal(d.mod, want, std::string(row.name) + ": modification date read");
                  }
                  return f.text;
              }),
              "");
}
