#pragma once
// A certificate as the course server fills it in, for the certificate screen's tests.
#include <QJsonObject>
#include <QString>

namespace CertificateFixtures {
inline QString content()
{
    return QStringLiteral(
        "<div style=\"font-family: Georgia, 'Times New Roman', serif; color: #1f1f1f; text-align: center; border: 6px "
        "double #832580; padding: 28px 36px; margin: 8px;\">\n"
        "  <div style=\"font-size: 14px; letter-spacing: 3px; color: #832580;\">SOLVANE MEDICAL EDUCATION</div>\n"
        "  <h1 style=\"font-size: 30px; margin: 18px 0 6px 0;\">Certificate of Completion</h1>\n"
        "  <div style=\"font-size: 15px;\">This is to certify that</div>\n"
        "  <div style=\"font-size: 26px; font-weight: bold; margin: 12px 0;\">Ann Q. Lee, MD</div>\n"
        "  <div style=\"font-size: 15px;\">has completed the enduring continuing medical education activity</div>\n"
        "  <div style=\"font-size: 19px; font-style: italic; margin: 12px 0;\">Managing Type 2 Diabetes in Primary "
        "Care: A Simulated Clinic</div>\n"
        "  <div style=\"font-size: 15px;\">on 14 March 2025 and is awarded <b>1.5 credit hours</b>.</div>\n"
        "  <p style=\"font-size: 12px; margin-top: 22px; text-align: left;\">Solvane Clinical Education designates this "
        "enduring material for a maximum of 1.5 credit hours. Physicians should claim only the credit commensurate "
        "with the extent of their participation in the activity.</p>\n"
        "  <p style=\"font-size: 12px; text-align: left;\">Solvane Clinical Education is accredited to provide "
        "continuing medical education for physicians.</p>\n"
        "  <div style=\"font-size: 11px; color: #555555; margin-top: 16px;\">Certificate number SLV-2025-000417</div>\n"
        "</div>\n");
}
// The server's answer with a certificate in it.
inline QJsonObject answer(const QString &html = content())
{
    return {{"IsProfileCompleted", true}, {"objValue", QJsonObject{{"Content", html}}}};
}
}
