// Case videos with byte ranges, plan downloads, the policy file, and path tricks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include <openssl/evp.h>

#include "harness.h"

using namespace testing_server;

namespace {

class MediaTest : public ::testing::Test {
 protected:
  TempDir dir;
  TestDb db;  // SQLite: the files do not depend on the database
  std::string video;
  std::unique_ptr<Server> s;

  void SetUp() override {
    fs::create_directories(dir.path() / "data" / "media");
    std::mt19937 rng(7);
    video.resize(300 * 1024 + 17);
    for (char& c : video) c = char(rng());
    std::ofstream(dir.path() / "data" / "media" / "case1.mp4", std::ios::binary) << video;
    std::ofstream(dir.path() / "secret.txt") << "not for the web";
    fs::create_symlink(dir.path() / "secret.txt", dir.path() / "data" / "media" / "leak.mp4");
    s = std::make_unique<Server>(dir.path(), db);
  }
};

TEST_F(MediaTest, VideosAreServedWithByteRanges) {
  Reply all = s->get("/media/case1.mp4");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.body, video);
  EXPECT_EQ(all.header("Content-Type"), "video/mp4");
  EXPECT_EQ(all.header("Accept-Ranges"), "bytes");

  struct RangeCase {
    std::string header;
    size_t first, last;
  };
  const size_t n = video.size();
  for (const RangeCase& c : std::vector<RangeCase>{
           {"bytes=0-0", 0, 0},
           {"bytes=100-199", 100, 199},
           {"bytes=1000-", 1000, n - 1},
           {"bytes=-10", n - 10, n - 1},
           {"bytes=-" + std::to_string(n + 50), 0, n - 1},
           {"bytes=" + std::to_string(n - 5) + "-" + std::to_string(n + 100), n - 5, n - 1},
       }) {
    Reply r = s->get("/media/case1.mp4", {{"Range", c.header}});
    SCOPED_TRACE(c.header);
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(r.body, video.substr(c.first, c.last - c.first + 1));
    EXPECT_EQ(r.header("Content-Range"),
              "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(n));
  }
  Reply beyond = s->get("/media/case1.mp4", {{"Range", "bytes=" + std::to_string(n) + "-"}});
  EXPECT_EQ(beyond.status, 416);

  Reply head = s->head("/media/case1.mp4");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(n));
  EXPECT_TRUE(head.body.empty());

  // The app asks for the case files under their production names.
  Reply alias = s->get("/media/T2DM_Enduring_Tablet_Case01_1000x650_V2.mp4", {{"Range", "bytes=5-9"}});
  EXPECT_EQ(alias.status, 206);
  EXPECT_EQ(alias.body, video.substr(5, 5));
  EXPECT_EQ(s->get("/media/case2.mp4").status, 404);
}

std::string repr_digest(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  b64.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md, int(len))));
  return "sha-256=:" + b64 + ":";
}

// A download made in pieces is checked against the digest the server publishes with the file,
// also when the file is replaced while the server runs.
TEST_F(MediaTest, VideosCarryTheDigestOfTheirBytes) {
  EXPECT_EQ(s->head("/media/case1.mp4").header("Repr-Digest"), repr_digest(video));
  Reply part = s->get("/media/T2DM_Enduring_Tablet_Case01_1000x650_V2.mp4", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(part.header("Repr-Digest"), repr_digest(video));
  std::string replaced = video.substr(0, 1000) + "a new cut";
  {
    std::ofstream out(s->media() / "case1.mp4.new", std::ios::binary);
    out << replaced;
  }
  fs::rename(s->media() / "case1.mp4.new", s->media() / "case1.mp4");
  Reply after = s->head("/media/case1.mp4");
  EXPECT_EQ(after.header("Content-Length"), std::to_string(replaced.size()));
  EXPECT_EQ(after.header("Repr-Digest"), repr_digest(replaced));
  EXPECT_EQ(s->head("/plans/" + content_file("topics.json")[0]["plans"][0].value("file", std::string("x.html"))).header("Repr-Digest"), "");
}

TEST_F(MediaTest, PathTricksFindNothing) {
  for (const std::string& p : {
           "/media/../course.db", "/media/..%2Fcourse.db", "/media/%2e%2e%2fcourse.db", "/media/%2e%2e/%2e%2e/secret.txt",
           "/media/..%5c..%5csecret.txt", "/media/.hidden", "/media/case1.mp4%00.txt", "/media/leak.mp4",
           "/media//etc/passwd", "/media/%2fetc%2fpasswd", "/media/", "/plans/../course.json", "/plans/..%2f..%2fcourse.json",
           "/plans/%2e%2e%2ftopics.json", "/media/case1.mp4/", "/data/course.db", "/ca-key.pem", "/media/ca-key.pem",
       }) {
    Reply r = s->get(p);
    SCOPED_TRACE(p);
    EXPECT_GE(r.status, 400);
    EXPECT_LT(r.status, 500);
    EXPECT_EQ(r.body.find("not for the web"), std::string::npos);
    EXPECT_EQ(r.body.find("SQLite"), std::string::npos);
    EXPECT_EQ(r.body.find("PRIVATE KEY"), std::string::npos);
  }
}

TEST_F(MediaTest, PolicyFileAndPlanDownloads) {
  Reply r = s->get("/crossdomain.xml");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<cross-domain-policy>"), std::string::npos);
  int redirects = 0;
  for (const auto& t : content_file("topics.json"))
    for (const auto& p : t["plans"]) {
      Reply d = s->get("/plans/" + p["file"].get<std::string>());
      EXPECT_EQ(d.status, 200) << p["file"];
      EXPECT_NE(d.body.find("<title>"), std::string::npos);
      // A renamed download's old address, in e-mails already sent, points to the new one.
      for (const auto& former : p.value("formerFiles", json::array())) {
        Reply old = s->get("/plans/" + former.get<std::string>());
        EXPECT_EQ(old.status, 301) << former;
        EXPECT_EQ(old.header("Location"), "/plans/" + p["file"].get<std::string>()) << former;
        ++redirects;
      }
    }
  EXPECT_EQ(redirects, 2);
}

}  // namespace
