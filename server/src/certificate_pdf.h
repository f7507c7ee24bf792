// The certificate as a one-page PDF, drawn from the same fields as the HTML certificate, so a
// clinician can print and file it.
#pragma once

#include <string>
#include <vector>

namespace solvane {

struct CertificateFields {
  std::string provider;
  std::string title;  // e.g. "Certificate of Completion"
  std::string name;   // the participant, with the degree; any script
  std::string activity_line;
  std::string course_title;
  std::string credit_line;  // already markup: from pdf_escape and the course's <i> italics
  bool claimed = false;     // the line states the participant's claim: drawn in bold
  std::string accreditation;
  std::string credit_designation;  // may mark italics with <i>...</i>
  std::string number;
};

// Escapes a participant's or the server's text for the PDF's markup.
std::string pdf_escape(const std::string& text);

// The PDF's bytes: US Letter, landscape. Throws std::runtime_error if cairo fails.
std::string certificate_pdf(const CertificateFields& f);

}  // namespace solvane
