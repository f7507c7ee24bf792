// The certificate as a one-page PDF, drawn from the same fields as the HTML certificate, so a
// clinician can print and file it.
#pragma once

#include <string>
#include <vector>

namespace solvane {

struct CertificateFields {
  std::string provider;
  std::string name;  // the participant, with the degree; any script
  std::string course_title;
  std::string completion_date;
  std::string credits;      // the credit claimed
  std::string credit_name;  // may mark italics with <i>...</i>
  std::string accreditation;
  std::string credit_designation;  // may mark italics with <i>...</i>
  std::string number;
};

// The PDF's bytes: US Letter, landscape. Throws std::runtime_error if cairo fails.
std::string certificate_pdf(const CertificateFields& f);

}  // namespace solvane
