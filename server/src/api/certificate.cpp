// The certificate: shown in the app, and e-mailed as PDF and HTML.
#include <algorithm>
#include <iostream>

#include "api/shared.h"
#include "certificate_pdf.h"
#include "crypto.h"
#include "log.h"
#include "metrics.h"

namespace solvane {

// The name as the certificate shows it: with the degree.
std::string Api::certificate_name(const ProfileData& p) const {
  std::string name = full_name(p);
  if (p.degree_id) {
    if (const ProfileOption* d = content_.profile_option(1, *p.degree_id)) {
      std::string deg = d->text == "Other" ? trim(p.other_degree) : d->text;
      if (!deg.empty()) name += ", " + deg;
    }
  }
  return name;
}

// The credit the participant claimed in the evaluation; nothing while none was claimed.
std::optional<std::string> Api::claimed_credit(int64_t participant_id) const {
  std::optional<int64_t> claim;
  if (const EvalQuestion* q = content_.credit_claim_question())
    for (const EvalAnswer& a : store_.evaluation_answers(participant_id))
      if (a.question == q->id) claim = a.answer;
  return content_.claimed_credit(claim);
}

namespace {
// The type's credit line with its placeholders filled; `escape` makes a value safe for the
// rendering (HTML, or the PDF's markup), `marked` keeps the course's own italics.
std::string credit_line(const Content& content, const CertificateType& type, const std::string& date,
                        const std::string& credits, std::string (*escape)(const std::string&)) {
  return fill(html_with_italics(type.credit_line), {{"CompletionDate", escape(date)},
                                                    {"Credits", escape(credits)},
                                                    {"MaxCredits", escape(content.certificate.credits)},
                                                    {"CreditName", html_with_italics(content.certificate.credit_name)}});
}
std::string escape_html(const std::string& s) { return html_escape(s); }
}  // namespace

std::string Api::certificate_html(const ProfileData& p, const CertificateRecord& rec, const CertificateType& type,
                                  const std::string& credits) const {
  std::string name = html_escape(certificate_name(p));
  return fill(type.template_html,
              {{"Name", name},
               {"Title", html_escape(type.title)},
               {"ActivityLine", html_escape(type.activity_line)},
               {"CourseTitle", html_escape(content_.certificate.course_title)},
               {"CreditLine", credit_line(content_, type, long_date(rec.completed_at), credits, escape_html)},
               {"CompletionDate", html_escape(long_date(rec.completed_at))},
               {"Credits", html_escape(credits)},
               {"CreditName", html_with_italics(content_.certificate.credit_name)},
               {"CreditDesignation", html_with_italics(content_.certificate.credit_designation)},
               {"Accreditation", html_escape(content_.certificate.accreditation)},
               {"CertificateNumber", html_escape(rec.number)}});
}

namespace {
int64_t completion_time(const Status& s) {
  return std::max({*s.activity_finished_at, *s.intervention_finished_at, *s.post_passed_at, *s.evaluation_at});
}
}  // namespace

std::string Api::get_certificate(Ctx& c) {
  std::string email = c.str("email");
  c.module(&c.need("ModuleId"));
  c.module_query("ModuleId");
  c.same("email", email, true);
  c.self_email(email);
  auto p = store_.participant(c.who->participant_id);
  if (!p) throw unauthorized();
  if (!profile_complete(p->profile)) return ok({{"IsProfileCompleted", false}, {"objValue", nullptr}});
  Status s = store_.status(c.who->participant_id);
  // No certificate before the activity, the plans, a passed post-assessment and the evaluation;
  // a credit certificate states the participant's own claim, so none without one.
  if (!stages(s).evaluation) return ok({{"IsProfileCompleted", true}, {"objValue", nullptr}});
  const CertificateType& type = content_.certificate_type(p->profile.degree_id);
  std::optional<std::string> claim = claimed_credit(c.who->participant_id);
  if (type.claims_credit && !claim) return ok({{"IsProfileCompleted", true}, {"objValue", nullptr}});
  CertificateRecord rec = store_.issue_certificate(c.who->participant_id, "SLV-" + crypto::random_hex(5),
                                                   completion_time(s), c.now);
  return ok({{"IsProfileCompleted", true},
             {"objValue",
              {{"Content", certificate_html(p->profile, rec, type, type.claims_credit ? *claim : std::string())},
               {"CertificateNumber", rec.number},
               {"CompletionDate", long_date(rec.completed_at)}}}});
}

std::string Api::send_certificate(Ctx& c) {
  c.self_email(c.need_query("email"));
  mail_certificate(c.who->participant_id, c.now);
  return ok();
}

std::string Api::resend_certificate(int64_t pid, int64_t now) {
  try {
    mail_certificate(pid, now);
    return {};
  } catch (const HttpError& e) {
    return e.detail;
  } catch (const mail::MailError& e) {
    return std::string("the e-mail could not be sent: ") + e.what();
  }
}

void Api::mail_certificate(int64_t pid, int64_t now) {
  auto p = store_.participant(pid);
  if (!p) throw unauthorized();
  if (!profile_complete(p->profile)) throw not_yet("Please complete your profile first.");
  Status s = store_.status(pid);
  if (!stages(s).evaluation) throw not_yet("No certificate is available yet.");
  const CertificateType& type = content_.certificate_type(p->profile.degree_id);
  std::optional<std::string> claim = claimed_credit(pid);
  if (type.claims_credit && !claim)
    throw not_yet("Please claim your credit in the evaluation first: the certificate states the credit you claim.");
  std::string credits = type.claims_credit ? *claim : std::string();
  CertificateRecord rec = store_.issue_certificate(pid, "SLV-" + crypto::random_hex(5),
                                                   completion_time(s), now);
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                     html_escape(content_.certificate.course_title) + "</title></head><body>\n" +
                     certificate_html(p->profile, rec, type, credits) + "\n</body></html>\n";
  std::string text = fill(type.mail_text, {{"Name", greeting_name(p->profile)},
                                          {"CourseTitle", content_.certificate.course_title},
                                          {"CertificateNumber", rec.number},
                                          {"CompletionDate", long_date(rec.completed_at)},
                                          {"Credits", credits},
                                          {"MaxCredits", content_.certificate.credits},
                                          {"CreditName", strip_italics(content_.certificate.credit_name)}});
  if (opt_.board_link) text += opt_.board_link(pid);
  mail::Message m;
  m.from_name = content_.mail.from_name;
  m.from_address = opt_.mail_from;
  m.to = p->profile.email;
  m.subject = content_.certificate.mail_subject;
  m.text = text;
  // The PDF to print and file, drawn from the same fields as the HTML beside it.
  CertificateFields pdf{content_.certificate.provider,
                        type.title,
                        certificate_name(p->profile),
                        type.activity_line,
                        content_.certificate.course_title,
                        credit_line(content_, type, long_date(rec.completed_at), credits, pdf_escape),
                        type.claims_credit,
                        content_.certificate.accreditation,
                        content_.certificate.credit_designation,
                        rec.number};
  m.attachments.push_back({"certificate-" + rec.number + ".pdf", "application/pdf", certificate_pdf(pdf), true});
  m.attachments.push_back({"certificate-" + rec.number + ".html", "text/html; charset=utf-8", html});
  MailGrant grant = store_.grant_certificate_mail(pid, now, opt_.certificate_gap_ms,
                                                  opt_.certificate_daily, opt_.certificate_hourly);
  switch (grant.verdict) {
    case MailGrant::granted: break;
    case MailGrant::too_soon:
      metrics::refused("certificate-mail-gap");
      throw HttpError{429, "Too many e-mails", "The certificate was e-mailed a short while ago. Please try again later."};
    case MailGrant::daily_cap:
      metrics::refused("certificate-mail-daily");
      throw HttpError{429, "Too many e-mails", "The certificate has been e-mailed too often today. Please try again tomorrow."};
    case MailGrant::hourly_cap:
      metrics::refused("certificate-mail-hourly");
      log::warning("mail-capped", "the hourly cap of certificate e-mails is reached");
      throw HttpError{503, "E-mail is unavailable", "The e-mail could not be sent. Please try again later."};
  }
  try {
    mailer_.send(m);
  } catch (...) {
    store_.withdraw_certificate_mail(pid, grant);
    throw;
  }
  store_.certificate_sent(pid, now);
}

}  // namespace solvane
