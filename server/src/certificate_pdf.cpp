#include "certificate_pdf.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <memory>
#include <stdexcept>

#include "content.h"

namespace solvane {
namespace {

constexpr double kWidth = 792, kHeight = 612;  // points: US Letter, landscape
constexpr double kMargin = 54;

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Pango markup is XML-like: the HTML escaping with its <i> kept is valid markup. Only the
// course's own settings keep their italics; what a participant typed is escaped whole.
std::string markup(const std::string& text) { return html_with_italics(text); }
std::string plain(const std::string& text) { return pdf_escape(text); }

struct Page {
  cairo_t* cr;
  double y = 0;

  // One centred paragraph (or left-aligned when small print), wrapped to the text width; the
  // cursor moves below it. Pango picks fallback fonts, so names in any installed script show.
  void text(const std::string& marked_up, const char* font, double size_pt, double r, double g, double b,
            bool centred = true, double space_after = 8) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr), g_object_unref);
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_font_description_set_absolute_size(desc, size_pt * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), desc);
    pango_font_description_free(desc);
    pango_layout_set_width(layout.get(), int((kWidth - 2 * kMargin - 40) * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout.get(), centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    pango_layout_set_markup(layout.get(), marked_up.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_size(layout.get(), &w, &h);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_move_to(cr, kMargin + 20, y);
    pango_cairo_show_layout(cr, layout.get());
    y += double(h) / PANGO_SCALE + space_after;
  }
};

}  // namespace

std::string pdf_escape(const std::string& text) {
  std::unique_ptr<gchar, decltype(&g_free)> e(g_markup_escape_text(text.c_str(), -1), g_free);
  return e.get();
}

std::string certificate_pdf(const CertificateFields& f) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &out, kWidth, kHeight);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, ("Certificate " + f.number).c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, f.provider.c_str());
  cairo_t* cr = cairo_create(surface);

  // The HTML certificate's double border in the brand's purple.
  const double pr = 0x83 / 255.0, pg = 0x25 / 255.0, pb = 0x80 / 255.0;
  cairo_set_source_rgb(cr, pr, pg, pb);
  cairo_set_line_width(cr, 3);
  cairo_rectangle(cr, kMargin - 18, kMargin - 18, kWidth - 2 * (kMargin - 18), kHeight - 2 * (kMargin - 18));
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, kMargin - 12, kMargin - 12, kWidth - 2 * (kMargin - 12), kHeight - 2 * (kMargin - 12));
  cairo_stroke(cr);

  Page p{cr, kMargin + 34};
  const double ink = 0x1f / 255.0;
  std::string upper;
  for (char ch : f.provider) upper += char(std::toupper(static_cast<unsigned char>(ch)));
  p.text("<span letter_spacing=\"3072\">" + plain(upper) + "</span>", "Serif", 12, pr, pg, pb, true, 22);
  p.text(plain(f.title), "Serif Bold", 34, ink, ink, ink, true, 20);
  p.text("This is to certify that", "Serif", 15, ink, ink, ink, true, 12);
  p.text("<b>" + plain(f.name) + "</b>", "Serif", 28, ink, ink, ink, true, 14);
  p.text(plain(f.activity_line), "Serif", 15, ink, ink, ink, true, 12);
  p.text("<i>" + plain(f.course_title) + "</i>", "Serif", 19, ink, ink, ink, true, 14);
  p.text(f.credit_line, f.claimed ? "Serif Bold" : "Serif", 15, ink, ink, ink, true, 40);
  p.text(plain(f.accreditation), "Serif", 10.5, ink, ink, ink, false, 8);
  p.text(markup(f.credit_designation), "Serif", 10.5, ink, ink, ink, false, 28);
  p.text("Certificate number " + plain(f.number), "Serif", 10, 0x55 / 255.0, 0x55 / 255.0, 0x55 / 255.0);

  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("the certificate PDF could not be drawn: ") + cairo_status_to_string(status));
  return out;
}

}  // namespace solvane
