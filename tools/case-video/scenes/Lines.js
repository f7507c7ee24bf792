.pragma library
// A line of a script that starts in lower case, or follows one that ends with a comma,
// continues the line before it: authors break long sentences by hand, and the scenes wrap
// them to their own width.
function joined(lines) {
    var out = []
    for (var i = 0; i < (lines ? lines.length : 0); ++i) {
        var l = lines[i]
        // a first word in lower case ("and"), not a name that starts so ("eGFR")
        // ... and a patient's words go on to the closing quotation mark
        var prev = out.length > 0 ? out[out.length - 1] : ""
        var open = /^[“]/.test(prev) && prev.indexOf("”") < 0
        if (out.length > 0 && (open || /^[a-z][a-z'’-]*([\s,.;:]|$)/.test(l) || /,$/.test(prev)))
            out[out.length - 1] += " " + l
        else
            out.push(l)
    }
    return out.map(tie)
}
// A number keeps its unit on its line ("7.6 %", "20 mg", "10 u"), and a dash between words
// is a dash.
function tie(l) {
    return l.replace(/(\d) (%|mg|mg\/dL|mg\/g|mg\/day|mmHg|kg|g|u|units|mL|mmol\/L|cm|oz|weeks?|days?|months?|years?|minutes)(?![A-Za-z])/g, "$1\u00a0$2")
            .replace(/ - /g, " \u2013 ")
}
// How far element i of a scene has come in (0..1) when the scene's motion is at m.
function step(m, i) {
    return Math.max(0, Math.min(1, m * 1.6 - Math.min(i, 4) * 0.15))
}
// A patient's words, written in quotation marks, without the marks.
function isSpeech(l) { return /^[“"]/.test(l) }
function unquote(l) { return l.replace(/^[“"]\s*/, "").replace(/\s*[”"]$/, "") }
// How far element i of a scene has come in (0..1). Elements come in as the voice reaches
// them (the renderer's reveal: how many have come, a fraction for the one fading in); a
// scene without that schedule brings them all in over its first moments.
function shown(f, i) {
    if (!f) return 1
    return f.reveal < 0 ? step(f.motion, i) : Math.max(0, Math.min(1, f.reveal - i))
}
function fade(f, i) {
    if (!f) return 1
    return f.reveal < 0 ? 0.4 + 0.6 * step(f.motion, i) : shown(f, i)
}
// Words the narration may name an element by: its longer words and its numbers, as one
// "a|b|c" key for the renderer.
var stop = ["about", "after", "again", "before", "being", "below", "above", "every", "their", "there",
            "these", "those", "which", "while", "would", "should", "could", "other", "where", "until"]
function keysOf(text) {
    var words = (text || "").replace(/[“”"()·:;,.?!]/g, " ").split(/\s+/)
    var out = []
    for (var i = 0; i < words.length && out.length < 6; ++i) {
        var w = words[i].toLowerCase()
        // a longer word, a number, or a name in capitals ("UACR", "eGFR", "LDL")
        var named = (w.length >= 5 && /^[a-z]/.test(w) && stop.indexOf(w) < 0) || /\d/.test(w)
                    || /[A-Z].*[A-Z]/.test(words[i])
        if (named && out.indexOf(w) < 0) out.push(w)
    }
    return out.join("|")
}
