// Content checks, settings, e-mail rendering and the SMTP relay, without a database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "api.h"
#include "certificate_pdf.h"
#include "config.h"
#include "content.h"
#include "harness.h"
#include "mail.h"

using namespace testing_server;

namespace {

const fs::path kContent = SOLVANE_CONTENT_DIR;

TEST(ContentTest, TheShippedContentLoads) {
  solvane::Content c = solvane::load_content(kContent, kContent / "plans");
  EXPECT_EQ(c.total_length(), 450 + 320 + 180);
  EXPECT_EQ(c.sets.size(), 9u);
  EXPECT_EQ(c.post.size(), 10u);
  EXPECT_EQ(c.topics.size(), 3u);
  EXPECT_EQ(c.scored_question_count(), 11);
  EXPECT_EQ(c.rationales.front().frame, 1);
  ASSERT_NE(c.credit_claim_question(), nullptr);
  EXPECT_EQ(c.claimed_credit(std::nullopt), std::nullopt);  // nothing claimed: nothing recorded
  EXPECT_EQ(c.claimed_credit(c.credit_claim_question()->answers.front().id), "0.25");
  EXPECT_EQ(c.claimed_credit(c.credit_claim_question()->answers.back().id), c.certificate.credits);
  EXPECT_EQ(solvane::html_with_italics("<i>AMA</i>™ & <b>x</b>"), "<i>AMA</i>™ &amp; &lt;b&gt;x&lt;/b&gt;");
}

// Each case breaks one rule in a copy of the content; the loader must say which.
struct Breakage {
  const char* name;
  const char* file;
  std::function<void(json&)> edit;
  const char* message;
};

void PrintTo(const Breakage& b, std::ostream* os) { *os << b.name; }

class ContentBreakageTest : public ::testing::TestWithParam<Breakage> {};

TEST_P(ContentBreakageTest, IsReportedWithFileAndItem) {
  const Breakage& b = GetParam();
  TempDir dir;
  fs::copy(kContent, dir.path() / "content", fs::copy_options::recursive);
  fs::path f = dir.path() / "content" / b.file;
  if (b.edit) {
    json j = json::parse(read_file(f));
    b.edit(j);
    std::ofstream(f) << j.dump(1);
  } else {
    std::ofstream(f) << "{ not json";
  }
  try {
    solvane::load_content(dir.path() / "content", dir.path() / "content" / "plans");
    FAIL() << "no error";
  } catch (const solvane::ContentError& e) {
    std::string msg = e.what();
    EXPECT_NE(msg.find(b.file), std::string::npos) << msg;
    EXPECT_NE(msg.find(b.message), std::string::npos) << msg;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ContentBreakageTest,
    ::testing::Values(
        Breakage{"BadJson", "course.json", nullptr, "not valid JSON"},
        Breakage{"MissingFrame", "rationales.json", [](json& j) { j.erase(j.size() - 1); }, "rationale frame 44"},
        Breakage{"CommaInPostOption", "post-assessment.json",
                 [](json& j) { j[0]["options"][0]["text"] = "Below 6,0%"; }, "must not contain commas"},
        // The app stops where the content says and asks for the n-th stop of case c as V<c>_C<n>.
        Breakage{"CueBeforeTheOneBefore", "decision-points.json", [](json& j) { j[2]["second"] = 100; },
                 "V1_C2: is stop 1 of case 1 by its second: the app asks for it as V1_C1"},
        Breakage{"MissingSet", "decision-points.json", [](json& j) { j.erase(7); },
                 "V3_C2: is stop 1 of case 3 by its second: the app asks for it as V3_C1"},
        Breakage{"TwoCuesAtOneSecond", "decision-points.json", [](json& j) { j[2]["second"] = 139; },
                 "stops case 1 at second 139 as V1_C1 does"},
        Breakage{"NoSuchCase", "decision-points.json", [](json& j) { j[1]["case"] = 4; }, "\"case\" must be 1, 2 or 3"},
        Breakage{"CuePastTheVideo", "decision-points.json", [](json& j) { j[3]["second"] = 450; }, "past the end"},
        Breakage{"NineQuestions", "post-assessment.json", [](json& j) { j.erase(9); }, "exactly 10"},
        Breakage{"TwoRightAnswers", "post-assessment.json",
                 [](json& j) { j[0]["options"][0]["correct"] = true; }, "exactly one option"},
        Breakage{"NoMatrixMultiple", "evaluation.json", [](json& j) { j.erase(4); }, "all four answer types"},
        Breakage{"DuplicateQuestionId", "evaluation.json", [](json& j) { j[0]["id"] = 501; }, "used twice"},
        Breakage{"MissingPlanFile", "topics.json",
                 [](json& j) { j[0]["plans"][0]["file"] = "gone.html"; }, "does not exist"},
        Breakage{"NoOtherDegree", "profile-options.json",
                 [](json& j) { j["degrees"].erase(j["degrees"].size() - 1); }, "needs an option \"Other\""},
        Breakage{"MarkupInRationale", "rationales.json",
                 [](json& j) { j[0]["text"] = "<b>bold</b>"; }, "only markup allowed"},
        Breakage{"UnusedFrame", "rationales.json",
                 [](json& j) { j.push_back({{"frame", 45}, {"text", "spare"}}); }, "frame 45 is used by no option"},
        // What a provider needs before release, and what the app can read.
        Breakage{"PassMarkNot75", "course.json", [](json& j) { j["passMark"] = 70; },
                 "recognises only a pass mark of 75"},
        Breakage{"NoReferences", "course.json", [](json& j) { j.erase("references"); }, "\"references\" is missing"},
        Breakage{"EmptyReferences", "course.json", [](json& j) { j["references"] = json::array(); }, "the list is empty"},
        Breakage{"NoAccreditingBody", "course.json", [](json& j) { j["certificate"].erase("accreditingBody"); },
                 "\"accreditingBody\" is missing"},
        Breakage{"AccreditationNamesNoBody", "course.json",
                 [](json& j) { j["certificate"]["accreditation"] = "Solvane Medical Education is accredited."; },
                 "\"accreditation\" must name \"Accreditation Council"},
        Breakage{"DesignationOtherCredit", "course.json", [](json& j) { j["certificate"]["credits"] = "1.00"; },
                 "\"creditDesignation\" must name \"1.00\""},
        Breakage{"CreditsNotQuarters", "course.json", [](json& j) { j["certificate"]["credits"] = "0.8"; },
                 "steps of 0.25"},
        Breakage{"UnclosedItalics", "course.json",
                 [](json& j) { j["certificate"]["creditName"] = "<i>AMA PRA Category 1 Credits™"; },
                 "\"creditName\" may mark italics only with <i>...</i>, each closed"},
        Breakage{"OtherMarkupInDesignation", "course.json",
                 [](json& j) {
                   std::string d = j["certificate"]["creditDesignation"];
                   j["certificate"]["creditDesignation"] = "<b>" + d + "</b>";
                 },
                 "\"creditDesignation\" may mark italics only"},
        Breakage{"NoCreditClaim", "evaluation.json",
                 [](json& j) {
                   for (auto& q : j) {
                     q.erase("creditClaim");
                     if (q.contains("answers"))
                       for (auto& a : q["answers"]) a.erase("credit");
                   }
                 },
                 "no question is marked \"creditClaim\""},
        Breakage{"ClaimPastTheMaximum", "evaluation.json",
                 [](json& j) {
                   for (auto& q : j)
                     if (q.value("creditClaim", false))
                       q["answers"].push_back({{"id", 6079}, {"text", "1.00"}, {"credit", "1.00"}});
                 },
                 "one answer per 0.25 credit up to 0.75"},
        Breakage{"ClaimSkipsAStep", "evaluation.json",
                 [](json& j) {
                   for (auto& q : j)
                     if (q.value("creditClaim", false)) q["answers"][1]["credit"] = "0.75";
                 },
                 "must claim \"credit\" 0.50"},
        // The claim is the participant's own: required of those who receive the credit.
        Breakage{"ClaimNotRequired", "evaluation.json",
                 [](json& j) {
                   for (auto& q : j) q.erase("requiredMessage");
                 },
                 "the credit claim needs a \"requiredMessage\""},
        // Which degree receives which certificate.
        Breakage{"UnknownDegree", "course.json",
                 [](json& j) { j["certificate"]["certificateTypes"][0]["degrees"].push_back("MBChB"); },
                 "\"MBChB\" is not a degree of profile-options.json"},
        Breakage{"DegreeInTwoTypes", "course.json",
                 [](json& j) {
                   auto& types = j["certificate"]["certificateTypes"];
                   types[1].erase("otherDegrees");
                   types[1]["degrees"] = {"RN", "DO"};
                 },
                 "exactly one of \"certificateTypes\" is for \"otherDegrees\""},
        Breakage{"HandTypedDegreeGetsCredit", "course.json",
                 [](json& j) { j["certificate"]["certificateTypes"][0]["degrees"].push_back("Other"); },
                 "\"Other\" is a degree typed in by hand"},
        Breakage{"ParticipationStatesAClaim", "course.json",
                 [](json& j) { j["certificate"]["certificateTypes"][1]["creditLine"] = "claimed {{Credits}} {{CreditName}} on {{CompletionDate}} of {{MaxCredits}}"; },
                 "must not contain {{Credits}}"},
        Breakage{"CreditCertificateWithoutTheClaim", "course.json",
                 [](json& j) { j["certificate"]["certificateTypes"][0]["creditLine"] = "on {{CompletionDate}}: {{CreditName}}"; },
                 "must state the credit claimed"},
        // The designation's exact wording: the credit's name always with its trademark sign.
        Breakage{"MailWithoutTrademark", "course.json",
                 [](json& j) {
                   std::string t = j["certificate"]["certificateTypes"][0]["mailText"];
                   t.replace(t.find("{{CreditName}}"), 14, "AMA PRA Category 1 Credits");
                   j["certificate"]["certificateTypes"][0]["mailText"] = t;
                 },
                 "writes \"AMA PRA Category 1 Credit\" without the trademark sign"},
        Breakage{"QuestionWithoutTrademark", "evaluation.json",
                 [](json& j) { j[6]["text"] = "How many AMA PRA Category 1 Credits do you claim?"; },
                 "question 607: writes \"AMA PRA Category 1 Credit\" without"},
        Breakage{"ExclusiveOtherAnswer", "evaluation.json",
                 [](json& j) { j[5]["answers"][4]["exclusive"] = true; }, "an exclusive answer takes no free text"},
        Breakage{"ClaimQuestionLeftOut", "evaluation.json", [](json& j) { j.erase(6); },
                 "no question is marked \"creditClaim\""},
        // The key's position is no cue: a set whose keys sit mostly at one position is refused.
        Breakage{"PostKeysAllAtB", "post-assessment.json",
                 [](json& j) {
                   for (auto& q : j) {
                     for (auto& o : q["options"]) o.erase("correct");
                     q["options"][1]["correct"] = true;
                   }
                 },
                 "post-assessment: the keys by position are A 0, B 10, C 0, D 0"},
        Breakage{"PostKeysFourAtA", "post-assessment.json",
                 [](json& j) {
                   for (int i : {1, 2}) {  // two more keys at A: four of ten
                     auto& o = j[i]["options"];
                     for (size_t k = 0; k < o.size(); ++k)
                       if (o[k].value("correct", false)) std::swap(o[0], o[k]);
                   }
                 },
                 "no position may hold more than 30% of them (3 of 10)"},
        Breakage{"DecisionKeysFirst", "decision-points.json",
                 [](json& j) {
                   for (auto& set : j)  // each key, with its rationale, moved to the top
                     for (auto& q : set["questions"]) {
                       if (q["answerType"] != "Single Choice") continue;
                       auto& o = q["options"];
                       for (size_t k = 0; k < o.size(); ++k)
                         if (o[k].value("correct", false)) std::swap(o[0], o[k]);
                     }
                 },
                 "the single-answer decision points: the keys by position are A 10, B 0, C 0, D 0"},
        Breakage{"SharedFrame", "decision-points.json",
                 [](json& j) { j[1]["questions"][0]["options"][1]["rationale"] = 1; }, "another option already uses"},
        Breakage{"KeyMovedWithoutItsRationale", "decision-points.json",
                 [](json& j) {
                   auto& o = j[1]["questions"][0]["options"];
                   o[0]["correct"] = true;
                   o[1].erase("correct");
                 },
                 "option 1111 is correct but its rationale frame 1 does not begin with"}),
    [](const auto& info) { return std::string(info.param.name); });

// The seconds are the content's alone: a decision point moved in the content loads as moved.
TEST(ContentTest, AMovedDecisionPointLoadsWhereTheContentPutsIt) {
  TempDir dir;
  fs::copy(kContent, dir.path() / "content", fs::copy_options::recursive);
  fs::path f = dir.path() / "content" / "decision-points.json";
  json j = json::parse(read_file(f));
  ASSERT_EQ(j[2]["topic"], "V1_C2");
  j[2]["second"] = 205;
  std::ofstream(f) << j.dump(1);
  solvane::Content c = solvane::load_content(dir.path() / "content", dir.path() / "content" / "plans");
  ASSERT_NE(c.set("V1_C2"), nullptr);
  EXPECT_EQ(c.set("V1_C2")->second, 205);
}

// Every plan download names its sources: a handout without them is refused.
TEST(ContentTest, APlanWithoutReferencesIsRefused) {
  TempDir dir;
  fs::copy(kContent, dir.path() / "content", fs::copy_options::recursive);
  fs::path plan = dir.path() / "content" / "plans" / "hypoglycemia-action-plan.html";
  std::string html = read_file(plan);
  html.replace(html.find("References:"), 11, "Sources");
  std::ofstream(plan) << html;
  try {
    solvane::load_content(dir.path() / "content", dir.path() / "content" / "plans");
    FAIL() << "no error";
  } catch (const solvane::ContentError& e) {
    EXPECT_NE(std::string(e.what()).find("topics.json: topic 3 plan 32: its download hypoglycemia-action-plan.html has no"),
              std::string::npos)
        << e.what();
  }
}

TEST(EmailRuleTest, AcceptsAddressesAndRejectsHeaderTricks) {
  for (const char* ok : {"ann@example.com", "Ann.Lee+cme@Example.CO.uk", "o'brien@clinic.org", "a_b-c@sub.domain.io"})
    EXPECT_TRUE(solvane::valid_email(ok)) << ok;
  for (const char* bad : {"", "ann", "ann@", "@example.com", "ann@example", "ann@@example.com", "ann@example.c",
                          "ann lee@example.com", "ann@example.com\r\nBcc: x@y.com", "<ann@example.com>", "\"a\"@b.com",
                          "ann@-example.com", "ann..lee@example.com", "ann@example.123"})
    EXPECT_FALSE(solvane::valid_email(bad)) << bad;
  EXPECT_EQ(solvane::normalise_email("Ann.Lee@Example.COM"), "ann.lee@example.com");
}

TEST(ConfigTest, FlagsWinOverEnvironmentWhichWinsOverTheFile) {
  TempDir dir;
  fs::path file = dir.path() / "server.conf";
  std::ofstream(file) << "# settings\nlisten = 0.0.0.0:9000\nworkers = 7\ndata = from-file\n";
  std::vector<std::string> args = {"course-server", "--config", file.string(), "--workers=9"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  auto r = solvane::parse_config(int(argv.size()), argv.data(), {{"COURSE_SERVER_WORKERS", "8"}, {"COURSE_SERVER_DATA", "from-env"}});
  ASSERT_TRUE(r.config) << r.message;
  EXPECT_EQ(r.config->host, "0.0.0.0");
  EXPECT_EQ(r.config->port, 9000);
  EXPECT_EQ(r.config->workers, 9);
  EXPECT_EQ(r.config->data_dir, "from-env");
  EXPECT_EQ(r.config->outbox_dir, (fs::path("from-env") / "outbox").string());
}

TEST(ConfigTest, BadSettingsStopWithAMessage) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"course-server", "--workers", "lots"},
           {"course-server", "--listen", "nowhere"},
           {"course-server", "--nosuch", "1"},
           {"course-server", "--cert", "a.pem"},
           {"course-server", "--db"},
       }) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    auto r = solvane::parse_config(int(argv.size()), argv.data(), {});
    EXPECT_FALSE(r.config) << args[1];
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_FALSE(r.message.empty());
  }
}

TEST(ConfigTest, HelpNamesEveryFlag) {
  std::string help = solvane::help_text();
  for (const char* flag : {"--listen", "--data", "--db", "--content", "--media", "--plans", "--outbox", "--smtp", "--cert",
                           "--key", "--workers", "--public-url", "--max-body", "--config", "--help"})
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
}

TEST(MailTest, RendersReadableRfc5322) {
  solvane::mail::Message m{"Solvane Médical", "no-reply@localhost", "ann@example.com", "Zertifikat für Ann",
                           std::string("Line one\nA very long line that goes on and on, well past the seventy-six "
                                       "characters a quoted-printable line may hold = really.\nÜnïcode ends here  \n"),
                           {solvane::mail::Attachment{"c.html", "text/html; charset=utf-8", "<p style=\"x\">Hi</p>\n"},
                            solvane::mail::Attachment{"c.pdf", "application/pdf", std::string("%PDF\0\xff\r\n", 8), true}}};
  std::string out = solvane::mail::render(m);
  EXPECT_NE(out.find("To: <ann@example.com>\r\n"), std::string::npos);
  EXPECT_NE(out.find("Subject: =?UTF-8?B?"), std::string::npos);
  EXPECT_NE(out.find("From: =?UTF-8?B?"), std::string::npos);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 77u) << line;  // 76 and the CR
    EXPECT_TRUE(line.empty() || line.back() == '\r') << line;
    for (unsigned char c : line) EXPECT_LT(c, 0x80) << line;
  }
  std::string decoded = decode_qp(out);
  EXPECT_NE(decoded.find("well past the seventy-six characters a quoted-printable line may hold = really."), std::string::npos);
  EXPECT_NE(decoded.find("Ünïcode ends here  \r\n"), std::string::npos);
  EXPECT_NE(decoded.find("<p style=\"x\">Hi</p>"), std::string::npos);
  // The binary attachment goes in base64, byte for byte (NUL, 0xff and a CR LF included).
  EXPECT_NE(out.find("Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename=\"c.pdf\"\r\n\r\nJVBERgD/DQo=\r\n"),
            std::string::npos)
      << out;
}

// The PDF certificate read back as text: every field is there, in the scripts a name may use.
TEST(CertificatePdfTest, ReadsBackEveryField) {
  if (std::system("pdftotext -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  solvane::Content c = solvane::load_content(kContent, kContent / "plans");
  const solvane::CertificateType& type = c.certificate_type(101);
  ASSERT_TRUE(type.claims_credit);
  solvane::CertificateFields f{c.certificate.provider,
                               type.title,
                               "Zoë Ōkubo-Παπαδοπούλου Ирина, MD",
                               type.activity_line,
                               c.certificate.course_title,
                               "on December 24, 2026 and claimed 0.50 " + solvane::html_with_italics(c.certificate.credit_name) + ".",
                               true,
                               c.certificate.accreditation,
                               c.certificate.credit_designation,
                               "SLV-0a1b2c3d4e"};
  std::string pdf = solvane::certificate_pdf(f);
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  TempDir dir;
  fs::path file = dir.path() / "certificate.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  std::string cmd = "pdftotext -enc UTF-8 '" + file.string() + "' '" + (dir.path() / "out.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string text = read_file(dir.path() / "out.txt"), flat;
  for (char ch : text) flat += ch == '\n' ? ' ' : ch;  // wrapped lines joined
  for (std::string want : {std::string("Certificate of Completion"), std::string("Zoë Ōkubo-Παπαδοπούλου Ирина, MD"),
                           std::string("December 24, 2026"), std::string("claimed 0.50 AMA PRA Category 1 Credits™"),
                           std::string("Accreditation Council for Continuing Medical Education (ACCME)"),
                           std::string("maximum of 0.75 AMA PRA Category 1 Credits™"),
                           std::string("Certificate number SLV-0a1b2c3d4e"), c.certificate.course_title})
    EXPECT_NE(flat.find(want), std::string::npos) << want << "\n--- in ---\n" << text;
  EXPECT_EQ(text.find("<i>"), std::string::npos) << text;
  EXPECT_EQ(text.find("&amp;"), std::string::npos) << text;

  // What a participant typed is text, never markup: an unclosed tag and an ampersand print as typed.
  f.name = "<i>Ann & Bo";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << solvane::certificate_pdf(f);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(read_file(dir.path() / "out.txt").find("<i>Ann & Bo"), std::string::npos) << read_file(dir.path() / "out.txt");
}

// A minimal SMTP relay on loopback that records what it is sent.
class FakeRelay {
 public:
  explicit FakeRelay(bool offer_auth, bool refuse_recipients = false)
      : offer_auth_(offer_auth), refuse_recipients_(refuse_recipients) {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeRelay() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string transcript() {
    std::lock_guard lk(mu_);
    return transcript_;
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      auto say = [&](const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
      say("220 fake relay\r\n");
      std::string buf;
      bool in_data = false;
      char tmp[4096];
      for (;;) {
        ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) break;
        buf.append(tmp, size_t(n));
        {
          std::lock_guard lk(mu_);
          transcript_.append(tmp, size_t(n));
        }
        std::string line;
        for (SmtpPiece p; (p = next_smtp_piece(buf, in_data, line)) != SmtpPiece::More;) {
          if (p == SmtpPiece::MessageEnd) {
            say("250 queued\r\n");
            continue;
          }
          if (line.rfind("EHLO", 0) == 0) say(offer_auth_ ? "250-fake\r\n250 AUTH PLAIN\r\n" : "250 fake\r\n");
          else if (line == "DATA") {
            in_data = true;
            say("354 go on\r\n");
          } else if (refuse_recipients_ && line.rfind("RCPT TO:", 0) == 0) {
            say("550 5.1.1 " + line.substr(8) + ": Recipient address rejected\r\n");
          } else if (line == "QUIT") {
            say("221 bye\r\n");
          } else {
            say("250 ok\r\n");
          }
        }
      }
      ::close(c);
    }
  }
  bool offer_auth_, refuse_recipients_;
  int fd_ = -1, port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string transcript_;
};

TEST(SmtpTest, RelaysTheMessageWithDotStuffing) {
  FakeRelay relay(false);
  solvane::mail::SmtpOptions plain;
  plain.allow_plain = true;  // this relay offers no TLS
  auto mailer = solvane::mail::make_mailer("", "smtp://127.0.0.1:" + std::to_string(relay.port()), plain);
  solvane::mail::Message m{"Solvane", "no-reply@localhost", "ann@example.com", "Hello", "first\n.hidden dot line\nlast\n", {}};
  mailer->send(m);
  std::string t = relay.transcript();
  EXPECT_NE(t.find("MAIL FROM:<no-reply@localhost>\r\n"), std::string::npos);
  EXPECT_NE(t.find("RCPT TO:<ann@example.com>\r\n"), std::string::npos);
  EXPECT_NE(t.find("\r\n..hidden dot line\r\n"), std::string::npos);
  EXPECT_NE(t.find("\r\n.\r\n"), std::string::npos);
}

TEST(SmtpTest, ARefusalDoesNotRepeatTheAddressInTheError) {
  // The error reaches the server's log; the relay's text quotes the recipient.
  FakeRelay relay(false, true);
  solvane::mail::SmtpOptions plain;
  plain.allow_plain = true;  // this relay offers no TLS
  auto mailer = solvane::mail::make_mailer("", "smtp://127.0.0.1:" + std::to_string(relay.port()), plain);
  solvane::mail::Message m{"Solvane", "no-reply@localhost", "ann@example.com", "Hello", "text", {}};
  try {
    mailer->send(m);
    FAIL() << "sent";
  } catch (const solvane::mail::MailError& e) {
    std::string msg = e.what();
    EXPECT_EQ(msg.find("ann@example.com"), std::string::npos) << msg;
    EXPECT_NE(msg.find("550"), std::string::npos) << msg;
  }
}

TEST(SmtpTest, NeverSendsCredentialsWithoutTls) {
  FakeRelay relay(true);
  // Even where a plain relay is allowed, a password never crosses without TLS.
  solvane::mail::SmtpOptions plain;
  plain.allow_plain = true;
  plain.password = "secret";
  auto mailer = solvane::mail::make_mailer("", "smtp://user@127.0.0.1:" + std::to_string(relay.port()), plain);
  solvane::mail::Message m{"Solvane", "no-reply@localhost", "ann@example.com", "Hello", "text", {}};
  EXPECT_THROW(mailer->send(m), solvane::mail::MailError);
  EXPECT_EQ(relay.transcript().find("AUTH"), std::string::npos);
  EXPECT_EQ(relay.transcript().find("RCPT"), std::string::npos);
}

TEST(SmtpTest, TheServerSendsThroughTheRelayWhenOneIsSet) {
  FakeRelay relay(false);
  TempDir dir;
  TestDb db;
  Server s(dir.path(), db, ServerOptions{{"--smtp", "smtp://127.0.0.1:" + std::to_string(relay.port()), "--smtp-plain",
                                          "on", "--mail-from", "cme@solvane.test"}});
  Participant p = sign_up(s, "relay@example.com");
  Reply r = s.post("Login/ForgotPassword?Email=" + url_encode(p.email), {{"Email", p.email}});
  EXPECT_EQ(r.status, 200);
  // The e-mail goes out after the answer.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       relay.transcript().find("\r\n.\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(relay.transcript().find("RCPT TO:<relay@example.com>"), std::string::npos);
  EXPECT_NE(relay.transcript().find("From: Solvane Medical Education <cme@solvane.test>"), std::string::npos);
  EXPECT_TRUE(outbox_files(s).empty());
}

TEST(TlsTest, TheCertificateCoversLocalhostAndTheLoopbackAddress) {
  TempDir dir;
  TestDb db;
  Server s(dir.path(), db);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    httplib::SSLClient c(host, s.port());
    c.set_ca_cert_path((s.data() / "ca.pem").c_str());
    c.enable_server_certificate_verification(true);
    auto r = c.Get("/crossdomain.xml");
    ASSERT_TRUE(r) << host << ": " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
  }
  // A client that does not trust the CA is refused.
  httplib::SSLClient untrusting("localhost", s.port());
  untrusting.enable_server_certificate_verification(true);
  untrusting.set_ca_cert_path("/nonexistent");
  EXPECT_FALSE(untrusting.Get("/crossdomain.xml"));
  // The key files are private, and so is the folder of the e-mails (they carry temporary
  // passwords). (The data folder is made by the test here, not by the server.)
  struct Private {
    fs::path path;
    fs::perms mode;
  };
  const std::vector<Private> private_paths = {
      {s.data() / "ca-key.pem", fs::perms::owner_read | fs::perms::owner_write},
      {s.data() / "server-key.pem", fs::perms::owner_read | fs::perms::owner_write},
      {s.outbox(), fs::perms::owner_all},
  };
  for (const Private& p : private_paths)
    EXPECT_EQ(fs::status(p.path).permissions() & fs::perms::all, p.mode) << p.path;
}

}  // namespace
