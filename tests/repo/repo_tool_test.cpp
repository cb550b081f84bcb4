#include <gtest/gtest.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "display/display.h"
#include "install/extract.h"
#include "rules/filelist.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "repo_build.h"
#include "repo_check.h"
#include "repo_cli.h"
#include "repo_diff.h"
#include "repo_list.h"
#include "repo_report.h"
#include "repo_sign.h"
#include "repo_tree.h"
#include "support/paths.h"
#include "test_server.h"
#include "testkit/testkit.h"
#include "testkit/zipkit.h"

namespace {

const char* const BASE = "http://127.0.0.1:8000/q";

void put(const std::string& path, const std::string& text) {
  make_dirs(path_dir(path));
  write_file(path, text);
}

// A source tree of three archives: one for every variant, two for Tavelin.
void make_source(const std::string& src) {
  put(src + "/all/core/README.txt", "core\n");
  put(src + "/all/core/config/app.ini", "[app]\nx=1\n");
  put(src + "/tavelin/tav-main/tav.marker", "t\n");
  put(src + "/tavelin/tav-main/data/table.csv", "1,2\n");
  put(src + "/tavelin/tav-main/archive.ini", "# where it goes\nd = games/tav\ne = tav.marker\n");
  put(src + "/tavelin/tav-extra/empty/keep.txt", "");
  plat_mkdir((src + "/tavelin/tav-extra/empty/sub").c_str());
}

class RepoTool : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_quiet = true;
    repo_report_reset();
    src = tmp / "src";
    out = tmp / "out";
    make_source(src);
  }
  void TearDown() override {
    repo_quiet = false;
  }
  int build() {
    repo_report_reset();
    return repo_build(src, out, BASE);
  }
  int check() {
    repo_report_reset();
    return repo_check(out);
  }
  // Expects a refused build that named what and left no repository behind.
  void expect_refused(const std::string& what) {
    EXPECT_EQ(build(), -1);
    EXPECT_NE(repo_last_error.find(what), std::string::npos) << repo_last_error;
    EXPECT_FALSE(plat_exists(out.c_str()));
    EXPECT_FALSE(plat_exists((out + ".partial").c_str()));
  }
  // Expects a refused build into an existing folder that kept the file.
  void expect_refused_keeping(const std::string& what, const std::string& file) {
    std::string before = read_file(file);
    EXPECT_EQ(build(), -1);
    EXPECT_NE(repo_last_error.find(what), std::string::npos) << repo_last_error;
    EXPECT_EQ(read_file(file), before);
  }
  // Replaces the manifest and expects check to fail naming what.
  void expect_check_fails(const std::string& manifest, const std::string& what) {
    write_file(out + "/filelist.txt", manifest);
    EXPECT_EQ(check(), -1) << manifest;
    EXPECT_NE(repo_error_text.find(what), std::string::npos) << repo_error_text;
  }
  TempDir tmp;
  std::string src, out;
};

struct Member {
  std::string name;
  std::string data;
  int method = Z_DEFLATED;  // 0 stored, 8 deflated, anything else: patched in after
  bool wrong_crc = false;   // stored members only
};

// Rewrites the method of every member in the local and central headers.
void patch_method(const std::string& path, int method) {
  std::string bytes = read_file(path);
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    size_t offset = sig[2] == 3 ? 8 : 10;
    for (size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 4))
      bytes[at + offset] = static_cast<char>(method);
  }
  write_file(path, bytes);
}

// Writes a zip the tool would never write, to see that check catches it.
void write_zip(const std::string& path, const std::vector<Member>& members) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const Member& m : members) {
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    info.dosDate = 0x58210000;
    bool raw = m.method != Z_DEFLATED;
    ASSERT_EQ(zipOpenNewFileInZip3_64(zip, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      raw ? 0 : Z_DEFLATED, 6, raw ? 1 : 0, -MAX_WBITS,
                                      DEF_MEM_LEVEL,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, 0),
              ZIP_OK);
    zipWriteInFileInZip(zip, m.data.data(), static_cast<unsigned>(m.data.size()));
    if (raw) {
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                        static_cast<uInt>(m.data.size()));
      zipCloseFileInZipRaw64(zip, m.data.size(), m.wrong_crc ? crc ^ 1 : crc);
    } else {
      zipCloseFileInZip(zip);
    }
  }
  zipClose(zip, nullptr);
  for (const Member& m : members)
    if (m.method != 0 && m.method != Z_DEFLATED) patch_method(path, m.method);
}

struct ZipItem {
  std::string name;
  uLong method;
  uLong dos;
};

std::vector<ZipItem> zip_items(const std::string& path) {
  std::vector<ZipItem> items;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return items;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    char name[256];
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    items.push_back({name, info.compression_method, info.dosDate});
  }
  unzClose(zip);
  return items;
}

const char* const GOOD_ENTRY = "v:\nu:http://127.0.0.1:8000/q/core.zip\ne:README.txt\n";

TEST_F(RepoTool, BuiltRepositoryChecksAndReadsBackThroughTheInstallersParser) {
  ASSERT_EQ(build(), 0) << repo_last_error;
  EXPECT_EQ(check(), 0) << repo_last_error;

  FILE* in = std::fopen((out + "/filelist.txt").c_str(), "rt");
  ASSERT_NE(in, nullptr);
  FileList list;
  ASSERT_EQ(filelist_parse(in, &list).outcome, FILELIST_OK);
  std::fclose(in);
  struct Want { int variant; const char* url; const char* d; const char* e; };
  const Want want[] = {
      {-1, "http://127.0.0.1:8000/q/core.zip", nullptr, "README.txt"},
      {0, "http://127.0.0.1:8000/q/tav-extra.zip", nullptr, "empty/keep.txt"},
      {0, "http://127.0.0.1:8000/q/tav-main.zip", "games/tav", "games/tav/tav.marker"},
  };
  const FileListEntry* e = list.head;
  for (const Want& w : want) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->variant, w.variant);
    EXPECT_STREQ(e->url, w.url);
    EXPECT_STREQ(e->dest_subdir, w.d);
    EXPECT_STREQ(e->check_path, w.e);
    e = e->next;
  }
  EXPECT_EQ(e, nullptr);
  std::string manifest = read_file(out + "/filelist.txt");
  EXPECT_NE(manifest.find("# Every variant\n"), std::string::npos);
  EXPECT_NE(manifest.find("# Tavelin\n"), std::string::npos);
  EXPECT_EQ(manifest.find('\r'), std::string::npos);
}

// check --key proves the signature the real minisign made and, since with a key
// every entry needs h:, that build wrote the right h: for every archive.
TEST_F(RepoTool, SignedCheckProvesTheSignatureAndEveryHash) {
  ASSERT_EQ(build(), 0) << repo_last_error;
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
  TempDir keys;
  ASSERT_TRUE(minisign(keys.path(), "-G -W -p k.pub -s k.key"));
  ASSERT_TRUE(minisign(keys.path(), "-G -W -p other.pub -s other.key"));
  std::string pub = keys / "k.pub";
  auto signed_check = [&](const std::string& key) {
    repo_report_reset();
    return repo_check(out, false, key);
  };
  auto sign = [&](const char* key) { ASSERT_EQ(repo_sign(out, keys / key, 30), 0) << repo_error_text; };
  auto sign_dated = [&](const char* comment) {
    ASSERT_TRUE(minisign(out, std::string("-S -s '") + (keys / "k.key") + "' -m filelist.txt -t '" + comment + "'"));
  };
  EXPECT_EQ(signed_check(pub), -1);
  EXPECT_NE(repo_error_text.find("filelist.txt.minisig is missing (sign it with: quorvin-repo sign "),
            std::string::npos) << repo_error_text;
  sign("k.key");
  EXPECT_EQ(signed_check(pub), 0) << repo_error_text;
  std::string listed;
  EXPECT_EQ(repo_list(out, listed), 0);
  EXPECT_NE(listed.find("filelist.txt.minisig: signed at "), std::string::npos) << listed;
  EXPECT_NE(listed.find(", expires at "), std::string::npos) << listed;

  std::string manifest = read_file(out + "/filelist.txt"), zip = read_file(out + "/core.zip");
  struct Case { std::function<void()> change; std::string says; };
  const Case cases[] = {
      {[&] { sign("other.key"); }, "; or give --key the public key of the secret key you signed"},
      {[&] { write_file(out + "/filelist.txt", manifest + "\n"); }, "does not match"},
      {[&] {
         std::string text;
         for (char c : manifest) text += c == '\n' ? "\r\n" : std::string(1, c);
         write_file(out + "/filelist.txt", text);
       }, "does not match " + out + "/filelist.txt (it has CR LF line ends, which build never"},
      {[&] { write_file(out + "/core.zip", zip.substr(0, zip.size() - 1) + "!"); }, "but the SHA-256 of"},
      {[&] { write_file(out + "/core.zip", zip.substr(0, zip.size() - 1)); }, "the archive changed after the build (a copy in text mode, or an unfinished upload?)"},
      {[&] {
         write_file(out + "/filelist.txt", GOOD_ENTRY);
         sign("k.key");
       }, "has no h: line, which an installer with a publisher key refuses"},
      // Dates an installer refuses.
      {[&] { sign_dated("file:filelist.txt"); }, "an installer refuses it: its trusted comment gives no timestamp"},
      {[&] { sign_dated("timestamp:1000000000\texpires:1100000000"); },
       "an installer refuses it: signed at 2001-09-09 01:46:40 UTC, expired at 2004-11-09 11:33:20 UTC"},
      {[&] { sign_dated("timestamp:1000000000"); }, "no expiry: taken until 2002-09-09 01:46:40 UTC"},
      {[&] { write_file(pub, "untrusted comment: x\nRWQ\n"); }, "--key"},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(signed_check(pub), -1) << c.says;
    EXPECT_NE(repo_error_text.find(c.says), std::string::npos) << repo_error_text;
    write_file(out + "/filelist.txt", manifest);
    write_file(out + "/core.zip", zip);
    sign("k.key");
  }
  // The other files a publisher may give as the key.
  const std::string keys_given[][2] = {
      {keys / "k.key", "(that is the secret key; give its public key file"},
      {split_lines(read_file(keys / "other.pub"))[1], "(that is the key itself; give the file"},
  };
  for (const auto& k : keys_given) {
    EXPECT_EQ(signed_check(k[0]), -1);
    EXPECT_NE(repo_error_text.find(k[1]), std::string::npos) << repo_error_text;
  }
}

TEST_F(RepoTool, ArchivesHoldSortedForwardSlashNamesFolderEntriesAndFileTimes) {
  const uint32_t dos = (44u << 25) | (3u << 21) | (7u << 16) | (13u << 11) | (45u << 5) | 10u;
  plat_set_file_time_dos((src + "/tavelin/tav-main/data/table.csv").c_str(), dos);
  ASSERT_EQ(build(), 0) << repo_last_error;

  std::vector<ZipItem> items = zip_items(out + "/tav-main.zip");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "data/");
  EXPECT_EQ(items[1].name, "data/table.csv");
  EXPECT_EQ(items[2].name, "tav.marker");
  EXPECT_EQ(items[1].method, static_cast<uLong>(Z_DEFLATED));
  EXPECT_EQ(items[1].dos, dos);
  // The settings file stays out of the archive; empty folders go in.
  items = zip_items(out + "/tav-extra.zip");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].name, "empty/sub/");
}

TEST_F(RepoTool, RebuildReplacesOnlyWhatBuildsWroteAndNeverKeepsAStaleSignature) {
  ASSERT_EQ(build(), 0);
  std::vector<std::string> names;
  plat_list_dir(out.c_str(), names);
  std::vector<std::string> first;
  for (const std::string& n : names) first.push_back(read_file(out + "/" + n));
  const char* const mine[] = {"/index.html", "/images/logo.png", "/mine.zip", "/filelist.txt.bak"};
  for (const char* m : mine) put(out + m, m);
  put(out + "/filelist.txt.minisig", "signature");

  // The same input: the same bytes, and a signature that still matches stays.
  ASSERT_EQ(build(), 0) << repo_last_error;
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(read_file(out + "/" + names[i]), first[i]) << names[i];
  EXPECT_EQ(read_file(out + "/filelist.txt.minisig"), "signature");

  // An archive left out: its old file goes, and so does the signature.
  tree_remove(src + "/tavelin/tav-extra");
  ASSERT_EQ(build(), 0) << repo_last_error;
  EXPECT_FALSE(plat_exists((out + "/tav-extra.zip").c_str()));
  EXPECT_FALSE(plat_exists((out + "/filelist.txt.minisig").c_str()));
  for (const char* m : mine) EXPECT_EQ(read_file(out + m), m);

  // An archive that would replace the publisher's own file is refused.
  put(src + "/all/mine/a.txt", "a");
  EXPECT_EQ(build(), -1);
  EXPECT_NE(repo_last_error.find("mine.zip: not written by quorvin-repo"), std::string::npos)
      << repo_last_error;
  for (const char* m : mine) EXPECT_EQ(read_file(out + m), m);
  EXPECT_FALSE(plat_exists((out + ".partial").c_str()));
}

// A build stopped while moving files in left its note beside out: the next one
// knows those files as its own, and refuses a staging folder it did not make.
TEST_F(RepoTool, AStoppedBuildIsFinishedByTheNext) {
  ASSERT_EQ(build(), 0);
  const std::string partial = out + ".partial";
  put(partial + "/owned.txt", "filelist.txt\nhalf.zip\n");
  put(partial + "/filelist.txt", "v:\n");
  put(out + "/half.zip", "moved in before the stop");
  ASSERT_EQ(build(), 0) << repo_last_error;
  EXPECT_FALSE(plat_exists((out + "/half.zip").c_str()));
  EXPECT_FALSE(plat_exists(partial.c_str()));

  put(partial + "/notes.txt", "mine");
  EXPECT_EQ(build(), -1);
  EXPECT_NE(repo_last_error.find("notes.txt: not left there by quorvin-repo"), std::string::npos);
  EXPECT_EQ(read_file(partial + "/notes.txt"), "mine");
}

// A named archive is a build's own only as the build left it: one added to the
// manifest by hand or changed since is the publisher's, and is never lost.
TEST_F(RepoTool, ArchivesNamedByHandOrChangedSinceAreNeverLost) {
  struct Case { const char* manifest_edit; const char* file; int code; const char* says; };
  const Case cases[] = {
      // Added by hand beside the built entries: kept when the build drops it.
      {"\nv:p\nu:http://127.0.0.1:8000/q/extra.zip\ne:x.txt\n", "extra.zip", 0, nullptr},
      // Changed since the build: the build would replace it, and stops instead.
      {"", "core.zip", -1, "core.zip: not written by quorvin-repo (changed since a build wrote it"},
  };
  for (const Case& c : cases) {
    tree_remove(out);
    ASSERT_EQ(build(), 0) << repo_last_error;
    put(out + "/filelist.txt", read_file(out + "/filelist.txt") + c.manifest_edit);
    put(out + "/" + c.file, "the publisher's own");
    EXPECT_EQ(build(), c.code) << c.file;
    if (c.says) {
      EXPECT_NE(repo_last_error.find(c.says), std::string::npos) << repo_last_error;
    }
    EXPECT_EQ(read_file(out + "/" + c.file), "the publisher's own");
  }
  // A manifest of a build from before h: still names the build's own archives.
  tree_remove(out);
  ASSERT_EQ(build(), 0);
  std::string old_style;
  for (const std::string& line : split_lines(read_file(out + "/filelist.txt")))
    if (line.compare(0, 2, "h:") != 0) old_style += line + "\n";
  write_file(out + "/filelist.txt", old_style);
  tree_remove(src + "/tavelin/tav-extra");
  ASSERT_EQ(build(), 0) << repo_last_error;
  EXPECT_FALSE(plat_exists((out + "/tav-extra.zip").c_str()));
}

TEST_F(RepoTool, BadSourceTreesAreRefusedNamingTheFile) {
  src = tmp / "nowhere";
  expect_refused("nowhere: no such folder");
  src = tmp / "src";

  put(src + "/tavelln/x/a.txt", "typo");
  expect_refused("tavelln: unexpected");
  tree_remove(src + "/tavelln");

  put(src + "/all/core/bad:name.txt", "x");
  expect_refused("bad:name.txt: refused name");
  plat_remove((src + "/all/core/bad:name.txt").c_str());

  put(src + "/all/core/sub/con.txt", "x");
  expect_refused("con.txt: refused name: name reserved by Windows");
  tree_remove(src + "/all/core/sub");

  put(src + "/all/core/readme.txt", "x");
  expect_refused("differs from README.txt only in case");
  plat_remove((src + "/all/core/readme.txt").c_str());

  put(src + "/pelquin/Core/a.txt", "x");
  expect_refused("archive name Core.zip repeats");
  tree_remove(src + "/pelquin");

  plat_mkdir((src + "/wendrel").c_str());
  plat_mkdir((src + "/wendrel/hollow").c_str());
  expect_refused("hollow: empty folder");
  tree_remove(src + "/wendrel");
  EXPECT_EQ(build(), 0) << repo_last_error;
}

TEST_F(RepoTool, BadArchiveSettingsAreRefusedNamingTheFileAndLine) {
  const std::string ini = src + "/tavelin/tav-main/archive.ini";
  const char* const cases[][2] = {
      {"e = nothing.txt\n", "archive.ini:1: e = nothing.txt is not a file or folder in"},
      {"d = games/tav\ne = games/tav/tav.marker\n", "e is relative to the archive folder"},
      {"d = ../outside\n", "refused d = ../outside"},
      {"d = C:/games\n", "refused d = C:/games"},
      {"e = /tav.marker\n", "refused e = /tav.marker"},
      {"# ok\nx = 1\n", "archive.ini:2: expected"},
      {"d: games\n", "archive.ini:1: expected 'd = subfolder' or 'e = path installed by this "
                     "archive' (with '=', not the manifest's ':')"},
      {"E = tav.marker\n", "(keys are in lower case)"},
      {"e = ../core/README.txt\n", "refused e"},
      {"d = a\n\nd = b\n", "archive.ini:3: d is given a second time (first on line 1)"},
      {"d = games ; where\n", "archive.ini:1: text after the value of d"},
      {"e =\n", "archive.ini:1: e has no value; leave the line out"},
      {"d = \"games\"\n", "needs no quotes: write d = games"},
      {"\xFF\xFE" "d", "is UTF-16 text"},
      {"d = caf\xC3\xA9\n", "refused d = caf\xC3\xA9: not plain ASCII"},
  };
  for (const auto& c : cases) {
    write_file(ini, c[0]);
    expect_refused(c[1]);
  }
  // A byte-order mark is dropped with a warning.
  write_file(ini, "\xEF\xBB\xBF" "e = tav.marker\n");
  EXPECT_EQ(build(), 0) << repo_last_error;
  EXPECT_NE(repo_warning_text.find("archive.ini:1: starts with a UTF-8 byte-order mark"),
            std::string::npos);
  tree_remove(out);
  // Named in another case, it would be packed and its settings ignored.
  plat_rename_replace(ini.c_str(), (src + "/tavelin/tav-main/Archive.ini").c_str());
  expect_refused("Archive.ini: the settings file must be named archive.ini");
  plat_rename_replace((src + "/tavelin/tav-main/Archive.ini").c_str(), ini.c_str());
  // Two archives that would mark each other installed.
  write_file(ini, "e = tav.marker\n");
  put(src + "/tavelin/tav-extra/README.txt", "x");
  put(src + "/tavelin/tav-extra/archive.ini", "e = README.txt\n");
  expect_refused("is also the marker of");
}

// A link is packed as what it points to; one out of the source tree only with a
// warning, and never one to nothing or to a folder that holds it.
TEST_F(RepoTool, SymbolicLinksArePackedAsTheirTargetsButNeverALoopOrNothing) {
  put(tmp / "elsewhere/secret.txt", "s");
  struct Case { const char* link; std::string target; int code; std::string says; };
  const Case cases[] = {
      {"/all/core/shared.marker", "../../tavelin/tav-main/tav.marker", 0, ""},
      {"/all/core/secret.txt", tmp / "elsewhere/secret.txt", 0, "outside the source folder"},
      {"/all/elsewhere", tmp / "elsewhere", 0, "all/elsewhere: a symbolic link to"},
      {"/all/core/up", "..", -1, "core/up: a symbolic link to " + full_path(src + "/all") +
                                     ", a folder that holds it"},
      {"/all/core/gone", tmp / "nothing", -1, "core/gone: a symbolic link to something that does "
                                               "not exist"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(symlink(c.target.c_str(), (src + c.link).c_str()), 0) << c.link;
    tree_remove(out);
    EXPECT_EQ(build(), c.code) << c.link;
    std::string said = c.code == 0 ? repo_warning_text : repo_error_text;
    if (c.says.empty()) {
      EXPECT_EQ(repo_warning_text, "");
    } else {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    plat_remove((src + c.link).c_str());
  }
  EXPECT_EQ(read_file(tmp / "elsewhere/secret.txt"), "s");
}

TEST_F(RepoTool, VersionControlFoldersAreLeftOutWithAWarning) {
  put(src + "/all/core/.git/HEAD", "ref");
  put(src + "/all/core/sub/.svn/entries", "x");
  ASSERT_EQ(build(), 0) << repo_last_error;
  for (const ZipItem& item : zip_items(out + "/core.zip"))
    EXPECT_EQ(item.name.find(".git"), std::string::npos) << item.name;
  EXPECT_NE(repo_warning_text.find("core/.git: left out of the archive"), std::string::npos);
  EXPECT_NE(repo_warning_text.find("sub/.svn: left out"), std::string::npos);
}

// What build refuses, check refuses in the same words, and the other way round:
// URLs and "e:" beyond ASCII. Member names beyond ASCII go in as flagged UTF-8.
TEST_F(RepoTool, BuildAndCheckRefuseNonAsciiUrlsAndPathsAlike) {
  const char* const url_why = "non-ASCII characters are not allowed in a URL";
  const char* const path_why = "not plain ASCII";
  put(src + "/all/tav\xC3\xA9lin/a.txt", "a");
  expect_refused(url_why);
  tree_remove(src + "/all/tav\xC3\xA9lin");
  put(src + "/all/core/caf\xC3\xA9.txt", "a");

  ASSERT_EQ(build(), 0) << repo_last_error;
  EXPECT_EQ(check(), 0) << repo_error_text;
  expect_check_fails("v:\nu:http://h/q/core.zip\ne:caf\xC3\xA9.txt\n", path_why);
  expect_check_fails("v:\nu:http://h/q/tav\xC3\xA9lin.zip\ne:x\n", url_why);
}

TEST_F(RepoTool, UnusableBaseUrlsAndOutputFoldersAreRefusedWithTheReason) {
  const char* const urls[][2] = {
      {"127.0.0.1/q", "no scheme"},
      {"gopher://example.test/q", "write http://"},
      {"http://host:99999/q", "port is not a number"},
      {"http://user:secret@host/q", "user name or password"},
      {"http://[::1]:8000/q", "bracketed (IPv6) address"},
      {"http://host/get?file=", "a query ('?')"},
      {"http://host/q#top", "a fragment ('#')"},
      {"http://host/q/filelist.txt", "names the manifest; the base URL is the folder"},
      {"http://host/q/core.zip", "names an archive"},
      {"http://0.0.0.0:8000/q", "0.0.0.0 is where a server listens"},
      {"http://host/q\\sub", "'\\' is not a separator in a URL"},
  };
  for (const auto& u : urls) {
    EXPECT_EQ(repo_build(src, out, u[0]), -1) << u[0];
    EXPECT_NE(repo_last_error.find(u[1]), std::string::npos) << repo_last_error;
  }
  EXPECT_FALSE(plat_exists(out.c_str()));

  // A folder that is not a repository is never built into.
  put(out + "/precious.txt", "mine");
  expect_refused_keeping("holds precious.txt but no filelist.txt", out + "/precious.txt");
  // Nor is one whose manifest no longer says which archives are its own.
  put(out + "/filelist.txt", "u:http://h/q/x.zip\n");
  expect_refused_keeping("so the archives of the earlier build are not known", out + "/precious.txt");
  tree_remove(out);

  out = src + "/all/out";
  EXPECT_EQ(build(), -1);
  EXPECT_NE(repo_last_error.find("lies inside the source folder"), std::string::npos);
  // Nor one that holds the source tree, which would be published with it.
  out = tmp.path();
  EXPECT_EQ(build(), -1);
  EXPECT_NE(repo_last_error.find("src: lies inside the output folder"), std::string::npos)
      << repo_last_error;
  put(tmp / "file", "x");
  out = tmp / "file/out";
  EXPECT_EQ(build(), -1);
  EXPECT_NE(repo_last_error.find("file"), std::string::npos) << repo_last_error;
}

TEST_F(RepoTool, CheckNamesTheFirstRefusedManifestLineAndWhy) {
  ASSERT_EQ(build(), 0);
  const std::string good = GOOD_ENTRY;
  expect_check_fails("# c\n\n" + good + "V:t\n", "filelist.txt:6: the installer refuses this line");
  expect_check_fails(good + "v:T\n", ":4: the installer refuses this line: 'v:' may be followed");
  expect_check_fails(good + "\nu:http://x/y.zip\n", ":5: the installer refuses this line: a key "
                                                  "line must follow a 'v:' line");
  expect_check_fails(good + " # indented comment\n", ":4: the installer refuses this line: a line must be empty");
  expect_check_fails(good + "x:1\n", ":4: the installer refuses this line: the only keys");
  expect_check_fails(good + "h:abc\n", ":4: the installer refuses this line: h: must be followed");
  expect_check_fails("# nothing\n\n", "lists no archives");
}

TEST_F(RepoTool, CheckRefusesEntriesTheInstallerCannotCarryOut) {
  ASSERT_EQ(build(), 0);
  const std::string good = GOOD_ENTRY;
  expect_check_fails("v:\ne:README.txt\n", "entry 1 (v: every variant, line 1): has no u: line");
  expect_check_fails("v:t\nu:core.zip\ne:README.txt\n", "holds no '/'");
  expect_check_fails("v:\nu:http://h/q/core.zip\n", "has no e: path");
  expect_check_fails("v:\nu:http://h/q/core.zip\ne:\n", "has no e: path");
  expect_check_fails("v:\nu:http://h/q/core.zip\ne:nothere.txt\n",
                     "e:nothere.txt is not installed by the archive");
  expect_check_fails("v:\nu:http://h/q/core.zip\nd:sub\ne:README.txt\n", "not installed");
  expect_check_fails("v:\nu:http://h/q/gone.zip\ne:x\n", "gone.zip is missing");
  expect_check_fails(good + "\nv:m\nu:http://h/other/CORE.zip\ne:config\n",
                     "entry 2 (CORE.zip, line 5): the archive name repeats entry 1 (core.zip, line 1)");
  expect_check_fails(good + "\nv:m\nu:http://h/q/tav-extra.zip\ne:readme.txt\n",
                     "is also the marker of entry 1");
  expect_check_fails("v:\nu:http://h/q/core.zip\nd:../up\ne:../up/README.txt\n", "d:../up");

  // A marker may be a folder the archive creates, written with either separator.
  write_file(out + "/filelist.txt",
             "v:p\nu:http://h/q/tav-main.zip\nd:games\\tav\\\ne:games\\tav\\data\n");
  EXPECT_EQ(check(), 0) << repo_last_error;
}

TEST_F(RepoTool, CheckRefusesMembersTheInstallerWouldRefuseOrCannotRead) {
  ASSERT_EQ(build(), 0);
  struct Case { std::vector<Member> members; const char* why; };
  const Case cases[] = {
      {{{"../evil.txt", "x"}}, "'..' component"},
      {{{"a\\..\\..\\evil.txt", "x"}}, "'..' component"},
      {{{"a/.. /evil.txt", "x"}}, "'..' component"},
      {{{"/etc/evil", "x"}}, "absolute name"},
      {{{"\\evil", "x"}}, "absolute name"},
      {{{"C:evil", "x"}}, "drive letter"},
      {{{std::string(300, 'n'), "x"}}, "name of entry 1 is too long (300 bytes)"},
      {{{"ok.txt", "stored data", 0, true}}, "CRC mismatch"},
      {{{"ok.txt", "BZh9", 12}}, "compression method 12"},
      {{{"ok.txt", "xxxx", 14}}, "compression method 14"},
      {{{"ok.txt", "x"}, {"ok.txt/inner", "y"}}, "entry ok.txt/inner and entry ok.txt need the same path as a file and as a folder"},
      {{{"Ok.txt", "x"}, {"./ok.TXT", "y"}}, "entry ./ok.TXT and entry Ok.txt name the same file"},
  };
  for (const Case& c : cases) {
    write_zip(out + "/core.zip", c.members);
    expect_check_fails(std::string("v:\nu:http://h/q/core.zip\ne:") + c.members[0].name + "\n",
                       c.why);
  }
  write_file(out + "/core.zip", "not a zip at all");
  expect_check_fails(GOOD_ENTRY, "not a readable zip archive");
  // Archives no build writes, which the installer refuses as well.
  for (int lie : {0, 1}) {
    {
      ZipBuilder z(out + "/core.zip");
      z.add("README.txt", "plain");
      if (lie == 0) z.add_raw("short.bin", "short", 0, crc_of("short"), 15);
      if (lie == 1) z.add("hidden.txt", "left out");
      ASSERT_TRUE(z.close());
    }
    std::string bytes = read_file(out + "/core.zip");
    ASSERT_TRUE(lie == 0 || zip_lower_count(bytes, 1));
    write_file(out + "/core.zip", bytes);
    expect_check_fails(GOOD_ENTRY, lie == 0 ? "stored entry short.bin gives 5 bytes of data for a size of 15"
                                            : "holds more entries than its end record counts");
  }

  // Stored members with the right CRC are fine.
  write_zip(out + "/core.zip", {{"README.txt", "plain", 0}});
  write_file(out + "/filelist.txt", GOOD_ENTRY);
  EXPECT_EQ(check(), 0) << repo_last_error;
}

TEST_F(RepoTool, CommandLineHelpsAndSaysWhatIsMissing) {
  struct Case { std::vector<std::string> args; int code; const char* out; const char* error; };
  const std::string s = src, o = out;
  const Case cases[] = {
      {{"--help"}, 0, "usage: quorvin-repo build SRC OUT --base-url URL", ""},
      {{"check", "--help"}, 0, "check DIR [--fetch]", ""},
      {{"--version"}, 0, "quorvin-repo ", ""},
      {{}, 2, "", "no command given"},
      {{"publish"}, 2, "", "unknown command publish"},
      {{"build", s, o}, 2, "", "build: --base-url is required"},
      {{"build", s, o, "--base-url"}, 2, "", "--base-url needs a value"},
      {{"build", s, "--base-url", BASE}, 2, "", "build: needs SRC and OUT"},
      {{"check", o, "--fetsh"}, 2, "", "check: unknown option --fetsh"},
      {{"list"}, 2, "", "list: needs the repository folder DIR"},
      {{"diff", o}, 2, "", "diff: needs the repository folders OLD and NEW"},
      {{"check", o}, 1, "", "filelist.txt: cannot open"},
      {{"help"}, 0, "usage: quorvin-repo build", ""},
      {{"build", s, o, BASE}, 2, "", "looks like the base URL; give it as --base-url"},
      {{"list", s + "/all/core/README.txt"}, 2, "", "is a file; give the folder that holds"},
      {{"build", s, o, "--base-url=" + std::string(BASE)}, 0, "", ""},
      {{"sign", o}, 2, "", "sign: --key is required"},
      {{"sign", o, "--key", "k", "--expires", "0d"}, 2, "", "sign: --expires wants a number of days"},
      {{"sign", o, "--key", o + "/nothere.key"}, 1, "", "nothere.key is missing (minisign -G makes one)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"quorvin-repo"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    testing::internal::CaptureStdout();
    int code = repo_main(static_cast<int>(argv.size()), argv.data());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << args[1];
    EXPECT_NE(printed.find(c.out), std::string::npos) << printed;
    EXPECT_NE(repo_error_text.find(c.error), std::string::npos) << repo_error_text;
    if (!*c.error) {
      EXPECT_EQ(repo_error_text, "");
    }
  }
}

TEST_F(RepoTool, ListShowsWhatAUserOfEachVariantGets) {
  ASSERT_EQ(build(), 0);
  std::string text;
  ASSERT_EQ(repo_list(out, text), 0) << repo_last_error;
  uint64_t core = 0;
  plat_file_size((out + "/core.zip").c_str(), &core);
  std::vector<std::string> lines = split_lines(text);
  ASSERT_GE(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0].find("Tavelin: 3 archives, "), 0u) << lines[0];
  EXPECT_NE(lines[0].find(", 21 bytes installed"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("core.zip"), std::string::npos);
  EXPECT_NE(lines[2].find(" " + std::to_string(core) + " "), std::string::npos) << lines[2];
  EXPECT_NE(lines[4].find("games/tav  games/tav/tav.marker"), std::string::npos) << lines[4];
  EXPECT_TRUE(has_line(lines, "Mirrel: 1 archive, " + std::to_string(core) +
                                  " bytes to download, 15 bytes installed"));
  plat_remove((out + "/core.zip").c_str());
  EXPECT_EQ(repo_list(out, text), -1);
  EXPECT_NE(text.find("missing"), std::string::npos);
}

// What a user of each variant who installed the first build gets from the
// second: a changed archive is an update, a file it no longer has goes (and
// its folder when empty), an archive no longer listed stays.
TEST_F(RepoTool, DiffShowsWhatUsersOfTheOldRepositoryGet) {
  const std::string old = tmp / "old";
  ASSERT_EQ(repo_build(src, old, BASE), 0) << repo_last_error;
  plat_remove((src + "/all/core/config/app.ini").c_str());
  plat_rmdir((src + "/all/core/config").c_str());
  put(src + "/tavelin/tav-main/data/table.csv", "1,2,3\n");
  ASSERT_EQ(tree_remove(src + "/tavelin/tav-extra"), 0);
  put(src + "/mirrel/mir/m.txt", "m\n");
  ASSERT_EQ(build(), 0) << repo_last_error;
  std::string text;
  ASSERT_EQ(repo_diff(old, out, text), 0) << repo_error_text;
  EXPECT_EQ(text,
            "Tavelin: 2 archives to download (0 new, 2 updates), 1 file to remove\n"
            "    update  core.zip\n"
            "    remove  config/app.ini  (core.zip no longer has it)\n"
            "    remove  config/  (when empty)\n"
            "    update  tav-main.zip\n"
            "    stays   tav-extra.zip  (no longer listed: its files stay)\n"
            "\n"
            "Mirrel: 2 archives to download (1 new, 1 update), 1 file to remove\n"
            "    update  core.zip\n"
            "    remove  config/app.ini  (core.zip no longer has it)\n"
            "    remove  config/  (when empty)\n"
            "    new     mir.zip\n"
            "\n"
            "Pelquin: 1 archive to download (0 new, 1 update), 1 file to remove\n"
            "    update  core.zip\n"
            "    remove  config/app.ini  (core.zip no longer has it)\n"
            "    remove  config/  (when empty)\n"
            "\n"
            "Wendrel: 1 archive to download (0 new, 1 update), 1 file to remove\n"
            "    update  core.zip\n"
            "    remove  config/app.ini  (core.zip no longer has it)\n"
            "    remove  config/  (when empty)\n");
  EXPECT_EQ(repo_diff(out, out, text), 0);
  EXPECT_EQ(split_lines(text)[0], "Tavelin: nothing to download, no files to remove");
}

// check --fetch gets every archive and the manifest as the installer would and
// finds what differs from the local copies.
TEST_F(RepoTool, CheckFetchFindsAWrongBaseUrlAndStaleUploads) {
  const std::string www = tmp / "www";
  make_dirs(www + "/q");
  QvServer server(www);
  ASSERT_GT(server.port(), 0);
  put(src + "/mirrel/Mir/a.txt", "m");
  ASSERT_EQ(repo_build(src, out, server.url("/q")), 0) << repo_last_error;
  put(out + "/filelist.txt.minisig", "signature");
  auto upload = [&] {
    std::vector<std::string> names;
    plat_list_dir(out.c_str(), names);
    for (const std::string& n : names) write_file(www + "/q/" + n, read_file(out + "/" + n));
  };
  struct Case { void (*change)(const std::string& q); const char* why; };
  const Case cases[] = {
      {[](const std::string&) {}, nullptr},
      {[](const std::string& q) { plat_remove((q + "/core.zip").c_str()); },
       "core.zip cannot be fetched: the server answered 404"},
      {[](const std::string& q) {
         std::string b = read_file(q + "/core.zip");
         b[40] ^= 1;
         write_file(q + "/core.zip", b);
       }, "the server's copy differs from the local one from byte 40 on"},
      {[](const std::string& q) { write_file(q + "/tav-main.zip", "old"); },
       "tav-main.zip: the server's copy has 3 bytes, the local one"},
      {[](const std::string& q) { write_file(q + "/filelist.txt", "v:\n"); },
       "/q/filelist.txt: the server's copy has 3 bytes"},
      // The signature an installer with the key fetches from beside the manifest.
      {[](const std::string& q) { write_file(q + "/filelist.txt.minisig", "old"); },
       "filelist.txt.minisig: the server's copy has 3 bytes"},
      {[](const std::string& q) { plat_remove((q + "/filelist.txt.minisig").c_str()); },
       "filelist.txt.minisig cannot be fetched: the server answered 404"},
      // The slips of an upload, found where they put the files.
      {[](const std::string& q) {
         std::string text;
         for (char c : read_file(q + "/filelist.txt")) text += c == '\n' ? "\r\n" : std::string(1, c);
         write_file(q + "/filelist.txt", text);
       }, "the server's copy has CR LF line ends from byte"},
      {[](const std::string& q) {
         plat_rename_replace((q + "/Mir.zip").c_str(), (q + "/mir.zip").c_str());
       }, "the server has it as mir.zip: the upload changed the case of its name"},
      {[](const std::string& q) {
         plat_rename_replace((q + "/core.zip").c_str(), (q + "/../core.zip").c_str());
       }, "/core.zip, nearer its root than the base URL says: serve the folder above"},
  };
  for (const Case& c : cases) {
    upload();
    c.change(www + "/q");
    repo_report_reset();
    EXPECT_EQ(repo_check(out, true), c.why ? -1 : 0) << repo_error_text;
    if (c.why) {
      EXPECT_NE(repo_error_text.find(c.why), std::string::npos) << repo_error_text;
    }
  }
  ASSERT_EQ(repo_build(src, out, "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/q"), 0);
  repo_report_reset();
  EXPECT_EQ(repo_check(out, true), -1);
  EXPECT_NE(repo_error_text.find("no connection to the server"), std::string::npos) << repo_error_text;

  // Over https, the server's certificate is checked as the installer checks it.
  ASSERT_FALSE(test_ca().empty());
  QvServer good(www, "", "good"), wrongname(www, "", "wrongname");
  for (const QvServer* tls : {&good, &wrongname}) {
    ASSERT_EQ(repo_build(src, out, tls->url("/q")), 0) << repo_last_error;
    upload();
    repo_report_reset();
    EXPECT_EQ(repo_check(out, true), tls == &good ? 0 : -1) << repo_error_text;
  }
  EXPECT_NE(repo_error_text.find("its certificate is for another name"), std::string::npos) << repo_error_text;
}

// What the tool writes, the installer's own extraction unpacks: same bytes,
// same times, folders included.
TEST_F(RepoTool, InstallerExtractsABuiltArchiveAsTheSourceWas) {
  put(src + "/all/core/caf\xC3\xA9.txt", "utf");
  const uint32_t dos = (43u << 25) | (11u << 21) | (2u << 16) | (8u << 11) | (5u << 5) | 3u;
  plat_set_file_time_dos((src + "/all/core/config/app.ini").c_str(), dos);
  ASSERT_EQ(build(), 0) << repo_last_error;
  headless_reset();
  dialog_handle = ui_create_dialog(wizard_dialog_proc);
  LogCapture log;
  const std::string dest = tmp / "inst";
  EXPECT_EQ(install_archive((out + "/core.zip").c_str(), dest.c_str()), 0);
  EXPECT_EQ(install_archive((out + "/tav-extra.zip").c_str(), dest.c_str()), 0);
  dialog_handle = nullptr;
  headless_reset();

  EXPECT_EQ(read_file(dest + "/README.txt"), "core\n");
  EXPECT_EQ(read_file(dest + "/caf\xC3\xA9.txt"), "utf");  // flagged as UTF-8, so not read as code page 437
  EXPECT_EQ(read_file(dest + "/config/app.ini"), "[app]\nx=1\n");
  EXPECT_EQ(plat_path_kind((dest + "/empty/sub").c_str()), PLAT_KIND_DIR);
  EXPECT_FALSE(plat_exists((dest + "/archive.ini").c_str()));
  uint32_t got = 0;
  ASSERT_EQ(plat_file_time_dos((dest + "/config/app.ini").c_str(), &got), 0);
  EXPECT_EQ(got, dos);
}

}  // namespace
