// Accounts: log-in and log-out, sign-up, the profile and the forgotten password.
#include <arpa/inet.h>
#include <algorithm>
#include <future>
#include <iostream>

#include "api/shared.h"
#include "crypto.h"
#include "log.h"
#include "metrics.h"

namespace solvane {

std::string normalise_email(const std::string& email) { return lower(email); }

bool valid_email(const std::string& e) {
  if (e.size() < 3 || e.size() > 254) return false;
  auto at = e.find('@');
  if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) return false;
  std::string local = e.substr(0, at), domain = e.substr(at + 1);
  if (local.size() > 64 || local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
    return false;
  static const std::string local_extra = ".!#$%&'*+/=?^_`{|}~-";
  for (char c : local)
    if (!std::isalnum(static_cast<unsigned char>(c)) && local_extra.find(c) == std::string::npos) return false;
  size_t start = 0, labels = 0;
  std::string last;
  for (;;) {
    size_t dot = domain.find('.', start);
    std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    ++labels;
    last = label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels < 2 || last.size() < 2) return false;
  return std::all_of(last.begin(), last.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

namespace {

// A participant-facing text field: trimmed length, no control characters.
std::string form_text(const std::string& v, size_t max_len, const std::string& label) {
  if (has_control(v, false)) throw Refusal{label + " contains characters that are not allowed."};
  if (utf8_length(v) > max_len) throw Refusal{label + " is too long (at most " + std::to_string(max_len) + " characters)."};
  return v;
}

void password_rules(const std::string& pw, const std::string& confirm) {
  if (pw != confirm) throw Refusal{"Password and confirm password does not match."};
  size_t n = utf8_length(pw);
  if (n < 6 || n > 20) throw Refusal{"Password must be between 6 and 20 characters."};
  if (has_control(pw, false)) throw Refusal{"The password contains characters that are not allowed."};
}

}  // namespace

std::string api_detail::wait_text(int64_t ms) {
  int64_t s = (ms + 999) / 1000;
  if (s < 60) return std::to_string(s) + (s == 1 ? " second" : " seconds");
  int64_t m = (s + 59) / 60;
  return std::to_string(m) + (m == 1 ? " minute" : " minutes");
}

namespace {

std::string address_text(const std::string& bytes) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (bytes.size() == 4 && inet_ntop(AF_INET, bytes.data(), buf, sizeof buf)) return buf;
  if (bytes.size() == 16 && inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf)) return buf;
  return "an unknown address";
}
}  // namespace

void Api::log_login(const char* what, const Ctx& c, const std::optional<int64_t>& pid, int64_t more) const {
  // Never the password, nor the e-mail address typed (personal data): the participant's id only.
  std::string line = std::string("login ") + what + " at " + format_utc(c.now, "%Y-%m-%dT%H:%M:%SZ") +
                     " from " + address_text(c.req.client) + " for " +
                     (pid ? "participant " + std::to_string(*pid) : std::string("no participant"));
  if (more > 0) line += " (and " + std::to_string(more) + " more from this address since the last line)";
  std::string event = std::string("login-") + what, client = address_text(c.req.client);
  if (pid) log::warning(event, line, {{"request_id", c.req.request_id}, {"client", client}, {"participant", *pid}});
  else log::warning(event, line, {{"request_id", c.req.request_id}, {"client", client}});
}

namespace {

// The client address a limit counts by: an IPv6 client by its /64, as one host may hold a
// whole prefix. As text, so that every database keeps it as it is.
std::string limit_address(const std::string& client) {
  if (client.size() == 16) {
    std::string prefix = client.substr(0, 8) + std::string(8, '\0');
    return address_text(prefix) + "/64";
  }
  return client.empty() ? std::string() : address_text(client);
}

// A temporary password is random and long enough that a fast hash keeps it: checking one
// costs nothing next to the password's own check, so a wrong login does the same work
// whether or not the account has one. (Older ones were kept as password hashes.)
const std::string kTempPrefix = "sha256:";
std::string temporary_hash(const std::string& temp) { return kTempPrefix + crypto::sha256_hex(temp); }
bool temporary_matches(const std::string& stored, const std::string& password) {
  if (stored.rfind(kTempPrefix, 0) == 0) return crypto::equal_const_time(stored, temporary_hash(password));
  return crypto::verify_password(stored, password, crypto::Lane::open);
}

}  // namespace

std::string Api::wait_refusal(const char* what, int64_t wait_ms) {
  return std::string(what) + " Please wait " + wait_text(wait_ms) + " and try again.";
}

std::string Api::log_in(Ctx& c) {
  std::string email = c.str("Email"), password = c.str("Password");
  const std::string refused = "The e-mail address or password is incorrect.";
  if (email.empty() || password.empty() || email.size() > 254 || password.size() > 256) throw Refusal{refused};
  const std::string account = normalise_email(email);
  const std::string address = limit_address(c.req.client);
  // Each try is counted before its password is checked, so that concurrent guesses see each
  // other; past the free tries each one waits, whatever the password: no guess is even checked.
  LoginGuard::Ticket ticket;
  if (int64_t wait = guard_.try_login(account, address, c.now, &ticket)) {
    metrics::refused("login");
    int64_t more = 0;
    if (refusals_.due(address, c.now, more)) {
      auto cred = store_.credentials(account);
      log_login("refused", c, cred ? std::optional<int64_t>(cred->id) : std::nullopt, more);
    }
    throw Refusal{wait_refusal("Too many failed logins.", wait)};
  }
  auto cred = store_.credentials(account);
  std::optional<int64_t> pid;
  if (cred) pid = cred->id;
  bool good = false, by_temp = false;
  // The same work on every path: one password check and one temporary-password check.
  if (!cred) {
    crypto::verify_password(dummy_hash_, password, crypto::Lane::open);
    temporary_matches(temporary_hash(dummy_hash_), password);
  } else {
    good = crypto::verify_password(cred->password_hash, password, crypto::Lane::open);
    bool temp_live = cred->temp_hash && cred->temp_expires && *cred->temp_expires > c.now;
    bool temp_good = temporary_matches(temp_live ? *cred->temp_hash : temporary_hash(dummy_hash_), password);
    by_temp = !good && temp_live && temp_good;
  }
  if (by_temp) {
    store_.adopt_temporary_password(cred->id, *cred->temp_hash, crypto::hash_password(password, crypto::Lane::open));
    good = true;
  }
  if (!good) {
    log_login("failed", c, pid);
    throw Refusal{refused};
  }
  guard_.succeeded(account, address, ticket);
  std::string token = crypto::new_token();
  int64_t expires = c.now + int64_t(opt_.session_hours) * 3600 * 1000;
  store_.create_session(crypto::sha256_hex(token), cred->id, c.now, expires);
  return ok({{"Id", cred->id},
             {"ParticipantActivityId", cred->enrolment_id},
             {"Token", token},
             {"TokenExpires", format_utc(expires, "%Y-%m-%dT%H:%M:%SZ")}});
}

std::string Api::log_out(Ctx& c) {
  auto hash = token_hash_of(c.req.authorization);
  if (!hash) throw unauthorized();
  // Ending a session that has already ended is not an error: the app does not wait to hear.
  store_.end_session(*hash);
  return ok();
}

std::string Api::get_user_by_id(Ctx& c) {
  auto id = id_text(c.rest);
  if (!id) throw bad_request("The profile id in the path must be a number.");
  c.self_id(*id);
  auto p = store_.participant(*id);
  if (!p) throw unauthorized();
  const ProfileData& d = p->profile;
  auto opt = [](const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); };
  json profile = {
      {"Id", p->id},
      {"Email", d.email},
      {"FirstName", d.first_name},
      {"MiddleInitial", d.middle_initial ? json(*d.middle_initial) : json(nullptr)},
      {"LastName", d.last_name},
      {"OfficePhone", d.office_phone},
      {"Address1", d.address1},
      {"Address2", d.address2},
      {"City", d.city},
      {"ZipCode", d.zip_code},
      {"CountryId", opt(d.country_id)},
      {"StateId", opt(d.state_id)},
      {"OtherState", d.other_state},
      {"DegreeId", opt(d.degree_id)},
      {"OtherDegree", d.other_degree},
      {"SpecialtyId", opt(d.specialty_id)},
      {"OtherSpecialty", d.other_specialty},
      {"PracticingTypeId", opt(d.practicing_type_id)},
      {"OtherPracticingType", d.other_practicing_type},
      {"AffiliationId", opt(d.affiliation_id)},
      {"OtherAffiliation", d.other_affiliation},
      {"isConfirmed", d.is_confirmed},
      {"IsProfileCompleted", profile_complete(d)},
  };
  return ok({{"profile", profile}});
}

std::string Api::forgot_password(Ctx& c) {
  std::string email = c.str("Email");
  c.same("Email", email);
  if (!valid_email(email)) throw Refusal{"Enter a valid e-mail address."};
  const std::string account = normalise_email(email), address = limit_address(c.req.client);
  // Counted per client address and per address asked for, whether or not it has an account;
  // past the limit the answer comes before any other work.
  std::vector<TryKey> keys;
  if (!address.empty()) keys.push_back({"reset-address", address, opt_.reset_address});
  keys.push_back({"reset-email", account, opt_.reset_email});
  if (int64_t wait = store_.take_tries(keys, c.now)) {
    metrics::refused("forgot-password");
    throw Refusal{wait_refusal("Too many requests for a new password.", wait)};
  }
  // The answer is the same whether or not the address has an account, and so is the work
  // before it: the reads and a write; the e-mail goes out after the answer.
  auto cred = store_.credentials(account);
  std::optional<Participant> p;
  if (cred) p = store_.participant(cred->id);
  std::string temp = crypto::new_temporary_password();
  std::string hash = temporary_hash(temp);
  int64_t expires = c.now + int64_t(opt_.reset_hours) * 3600 * 1000;
  // No participant has id -1: the write then changes nothing.
  const int64_t pid = p ? cred->id : -1;
  ResetGrant grant = store_.set_temporary_password(pid, hash, expires, c.now, opt_.reset_min_gap_ms);
  if (grant == ResetGrant::hourly_cap) {
    // Told as for any address: the cap is the server's, not the account's.
    metrics::mail_refused();
    throw Refusal{"The server has sent too many e-mails in the last hour. Please try again later."};
  }
  if (grant != ResetGrant::granted) {
    if (p) metrics::refused("forgot-password");  // an unknown address changes nothing, limit or not
    return ok();
  }
  if (!p) return ok();
  mail::Message m;
  m.from_name = content_.mail.from_name;
  m.from_address = opt_.mail_from;
  m.to = p->profile.email;
  m.subject = content_.mail.password_subject;
  m.text = fill(content_.mail.password_text,
                {{"Name", greeting_name(p->profile)}, {"Password", temp}, {"Hours", std::to_string(opt_.reset_hours)}});
  // Not sent: the participant may ask again at once.
  auto withdraw = [&store = store_, pid, hash] { store.clear_temporary_password(pid, hash); };
  if (!courier_.post(std::move(m), withdraw)) {
    // Answered as for any address, so that a full queue tells nothing about the account.
    log::error("mail-failed", "e-mail failed: too many e-mails wait to be sent");
    metrics::mail_refused();
    withdraw();
  }
  return ok();
}

std::string Api::get_options(Ctx&) { return options_json_; }

std::string Api::create_user(Ctx& c) {
  ProfileData p;
  p.first_name = c.str("FirstName");
  p.last_name = c.str("LastName");
  p.email = c.str("Email");
  std::string pw = c.str("Password"), confirm = c.str("ConfirmPassword");
  int64_t practicing = c.id("PracticingTypeId");
  std::string other_practicing = c.str("OtherPracticingType");
  int64_t degree = c.id("DegreeId");
  std::string other_degree = c.str("OtherDegree");
  c.module(&c.need("ActivityId"));

  if (trim(p.first_name).empty() || trim(p.last_name).empty() || p.email.empty() || pw.empty() || confirm.empty())
    throw Refusal{"Enter values for required Field."};
  p.first_name = form_text(trim(p.first_name), 100, "The first name");
  p.last_name = form_text(trim(p.last_name), 100, "The last name");
  const ProfileOption* pt = content_.profile_option(5, practicing);
  if (!pt) throw Refusal{"Select values for required Field."};
  if (!valid_email(p.email)) throw Refusal{"Email address is Invalid."};
  password_rules(pw, confirm);
  const ProfileOption* dg = degree == 0 ? nullptr : content_.profile_option(1, degree);
  if (degree != 0 && !dg) throw bad_request("DegreeId does not name a degree.");
  p.practicing_type_id = practicing;
  if (pt->text == "Other") p.other_practicing_type = form_text(trim(other_practicing), 100, "The practising type");
  if (dg) {
    p.degree_id = degree;
    if (dg->text == "Other") p.other_degree = form_text(trim(other_degree), 100, "The degree");
  }
  p.is_confirmed = true;  // the sign-up form cannot be sent without the CME/CE box ticked
  // Sign-ups per client address (generous: a clinic behind one address signs many up at once)
  // and per address signed up, counted before the password is hashed: past either the answer
  // costs no hash, and "already exists" cannot be asked for without limit.
  std::vector<TryKey> keys;
  const std::string address = limit_address(c.req.client);
  if (!address.empty()) keys.push_back({"signup-address", address, opt_.signup_address});
  keys.push_back({"signup-email", normalise_email(p.email), opt_.signup_email});
  if (int64_t wait = store_.take_tries(keys, c.now)) {
    metrics::refused("sign-up");
    throw Refusal{wait_refusal("Too many sign-ups from this network.", wait)};
  }
  auto id = store_.create_participant(normalise_email(p.email), crypto::hash_password(pw, crypto::Lane::open), p, c.now);
  if (!id) throw Refusal{"An account with this e-mail address already exists."};
  return ok({{"Id", *id}});
}

Api::ProfileSave Api::update_user_checked(Ctx& c) {
  ProfileData p;
  p.first_name = c.str("FirstName");
  p.last_name = c.str("LastName");
  p.email = c.str("Email");
  std::string pw = c.str("Password"), confirm = c.str("ConfirmPassword");
  p.office_phone = c.str("OfficePhone");
  p.address1 = c.str("Address1");
  p.address2 = c.str("Address2");
  int64_t country = c.id("CountryId");
  std::optional<int64_t> state = c.id_or_null("StateId");
  std::string other_state = c.str("OtherState");
  p.city = c.str("City");
  p.zip_code = c.str("ZipCode");
  int64_t practicing = c.id("PracticingTypeId");
  std::string other_practicing = c.str("OtherPracticingType");
  int64_t affiliation = c.id("AffiliationId");
  std::string other_affiliation = c.str("OtherAffiliation");
  int64_t specialty = c.id("SpecialtyId");
  std::string other_specialty = c.str("OtherSpecialty");
  int64_t degree = c.id("DegreeId");
  std::string other_degree = c.str("OtherDegree");
  c.module(&c.need("ActivityId"));
  p.is_confirmed = c.boolean("isConfirmed");
  c.str("CmeLink");
  c.str("IdentityName");
  c.self_id(c.id("ProfileId"));

  if (trim(p.first_name).empty() || trim(p.last_name).empty() || p.email.empty() || pw.empty())
    throw Refusal{"Enter values for required field"};
  const ProfileOption* dg = content_.profile_option(1, degree);
  const ProfileOption* sp = content_.profile_option(2, specialty);
  const ProfileOption* pt = content_.profile_option(5, practicing);
  const ProfileOption* af = content_.profile_option(6, affiliation);
  if (!dg || !sp || !pt || !af) throw Refusal{"Select values for required field."};
  if (!valid_email(p.email)) throw Refusal{"Email address is invalid."};
  password_rules(pw, confirm);
  const ProfileOption* co = content_.profile_option(4, country);
  if (!co) throw Refusal{"Select Country to proceed."};
  // Every other request names the participant by this address: it stays as it is.
  if (normalise_email(p.email) != c.who->email_norm)
    throw Refusal{"The e-mail address of an account cannot be changed. Please contact us to change it."};

  p.first_name = form_text(trim(p.first_name), 100, "The first name");
  p.last_name = form_text(trim(p.last_name), 100, "The last name");
  p.office_phone = form_text(trim(p.office_phone), 30, "The telephone number");
  p.address1 = form_text(trim(p.address1), 200, "Address line 1");
  p.address2 = form_text(trim(p.address2), 200, "Address line 2");
  p.city = form_text(trim(p.city), 100, "The city");
  p.zip_code = form_text(trim(p.zip_code), 20, "The zip code");
  p.country_id = country;
  if (lower(co->text) == "usa") {
    if (state && *state != 0) {
      if (!content_.profile_option(3, *state)) throw bad_request("StateId does not name a state.");
      p.state_id = state;
    }
  } else {
    p.other_state = form_text(trim(other_state), 100, "The state");
  }
  p.degree_id = degree;
  p.specialty_id = specialty;
  p.practicing_type_id = practicing;
  p.affiliation_id = affiliation;
  if (dg->text == "Other") p.other_degree = form_text(trim(other_degree), 100, "The degree");
  if (sp->text == "Other") p.other_specialty = form_text(trim(other_specialty), 100, "The specialty");
  if (pt->text == "Other") p.other_practicing_type = form_text(trim(other_practicing), 100, "The practising type");
  if (af->text == "Other") p.other_affiliation = form_text(trim(other_affiliation), 100, "The affiliation");

  auto cred = store_.credentials(c.who->email_norm);
  if (!cred) throw unauthorized();
  return ProfileSave{p, pw, cred->password_hash, c.who->participant_id, c.token_hash, c.now};
}

std::optional<std::string> Api::profile_hash(const ProfileSave& s) {
  if (crypto::verify_password(s.stored_hash, s.password, crypto::Lane::session)) return std::nullopt;
  return crypto::hash_password(s.password, crypto::Lane::session);
}

std::string Api::profile_write(const ProfileSave& s, const std::optional<std::string>& new_hash) {
  store_.update_profile(s.pid, s.profile, new_hash, s.token_hash, s.now);
  return ok();
}

std::string Api::update_user(Ctx& c) {
  ProfileSave save = update_user_checked(c);
  // The hashes in the session lane as handle_deferred() runs them, waited for here: a keyed
  // record's write stays on this thread, inside its claim.
  std::promise<std::optional<std::string>> hashed;
  auto done = hashed.get_future();
  if (!session_lane_->submit(save.pid, [&] {
        try {
          hashed.set_value(profile_hash(save));
        } catch (...) {
          hashed.set_exception(std::current_exception());
        }
      }))
    throw crypto::Busy();
  return profile_write(save, done.get());
}

bool Api::profile_complete(const ProfileData& p) const {
  auto chosen = [&](int type, const std::optional<int64_t>& id, const std::string& other) {
    if (!id) return false;
    const ProfileOption* o = content_.profile_option(type, *id);
    return o && (o->text != "Other" || !trim(other).empty());
  };
  if (trim(p.first_name).empty() || trim(p.last_name).empty()) return false;
  if (trim(p.address1).empty() || trim(p.city).empty() || trim(p.zip_code).empty()) return false;
  if (!p.country_id) return false;
  const ProfileOption* co = content_.profile_option(4, *p.country_id);
  if (!co) return false;
  if (lower(co->text) == "usa" && !(p.state_id && content_.profile_option(3, *p.state_id))) return false;
  return chosen(1, p.degree_id, p.other_degree) && chosen(2, p.specialty_id, p.other_specialty) &&
         chosen(5, p.practicing_type_id, p.other_practicing_type) && chosen(6, p.affiliation_id, p.other_affiliation);
}

namespace {
// A code point that belongs in a name: letters of the Latin, Greek, Cyrillic and other
// alphabets, of the syllabaries and of CJK; no digits, punctuation or symbols beyond these.
bool name_code_point(uint32_t cp) {
  if (cp < 0x80) return std::isalpha(int(cp)) || cp == ' ' || cp == '-' || cp == '\'' || cp == '.';
  if (cp >= 0xC0 && cp <= 0x24F) return cp != 0xD7 && cp != 0xF7;
  return (cp >= 0x370 && cp <= 0x1FFF && cp != 0x37E && cp != 0x387) || (cp >= 0x3040 && cp <= 0x9FFF) ||
         (cp >= 0xAC00 && cp <= 0xD7AF) || cp == 0x2019;  // ’ as in O’Brien
}
}  // namespace

std::string Api::greeting_name(const ProfileData& p) const {
  // Short and made of a name's characters: a greeting then cannot carry a link, a number to
  // call or a sentence to a stranger whose address someone signed up.
  std::string name = trim(full_name(p));
  bool plain = !name.empty() && utf8_length(name) <= 60;
  for (size_t i = 0; plain && i < name.size();) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + size_t(len) > name.size()) return "participant";
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(name[i + size_t(k)]) & 0x3F);
    plain = name_code_point(cp);
    i += size_t(len);
  }
  return plain ? name : "participant";
}

std::string Api::full_name(const ProfileData& p) const {
  std::string name = p.first_name;
  if (p.middle_initial && !p.middle_initial->empty()) name += " " + *p.middle_initial;
  name += " " + p.last_name;
  return name;
}

}  // namespace solvane
