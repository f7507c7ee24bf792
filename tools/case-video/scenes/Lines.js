.pragma library
// A line of a script that starts in lower case, or follows one that ends with a comma,
// continues the line before it: authors break long sentences by hand, and the scenes wrap
// them to their own width.
function joined(lines) {
    var out = []
    for (var i = 0; i < (lines ? lines.length : 0); ++i) {
        var l = lines[i]
        // a first word in lower case ("and"), not a name that starts so ("eGFR")
        if (out.length > 0 && (/^[a-z][a-z'’-]*([\s,.;:]|$)/.test(l) || /,$/.test(out[out.length - 1])))
            out[out.length - 1] += " " + l
        else
            out.push(l)
    }
    return out
}
// How far element i of a scene has come in (0..1) when the scene's motion is at m.
function step(m, i) {
    return Math.max(0, Math.min(1, m * 1.6 - Math.min(i, 4) * 0.15))
}
// A patient's words, written in quotation marks, without the marks.
function isSpeech(l) { return /^[“"]/.test(l) }
function unquote(l) { return l.replace(/^[“"]\s*/, "").replace(/\s*[”"]$/, "") }
