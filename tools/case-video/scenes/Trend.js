.pragma library
// A goal written as "< 7", "≤ 130", "> 60", "≥ 60" or "80-130": the band it covers.
function goal(text) {
    var t = (text || "").replace(/,/g, "").replace(/<=/g, "≤").replace(/>=/g, "≥")
                        .replace(/^\s*(goal|target|normal|reference)[\s:]*/i, "")
    var span = t.match(/^\s*(-?\d+(?:\.\d+)?)\s*(?:-|–|to)\s*(-?\d+(?:\.\d+)?)/)
    if (span) return { lo: +span[1], hi: +span[2], closed: true }
    var n = t.match(/-?\d+(\.\d+)?/g) || []
    // "< 7" leaves 7 itself outside the goal, "≤ 7" and "80-130" take their ends in.
    var closed = !/^\s*(<|>|below|under|above|over)(?!=)/i.test(t)
    if (/^\s*(<|≤|below|under)/i.test(t) && n.length >= 1) return { lo: -Infinity, hi: +n[0], closed: closed }
    if (/^\s*(>|≥|above|over)/i.test(t) && n.length >= 1) return { lo: +n[0], hi: Infinity, closed: closed }
    return null
}
// Round axis ends and a step of 1, 2, 2.5 or 5 times a power of ten, about five ticks.
function axis(values, g) {
    var lo = Math.min.apply(null, values), hi = Math.max.apply(null, values)
    if (g && isFinite(g.lo)) { lo = Math.min(lo, g.lo); hi = Math.max(hi, g.lo) }
    if (g && isFinite(g.hi)) { lo = Math.min(lo, g.hi); hi = Math.max(hi, g.hi) }
    if (hi - lo < 1e-9) { lo -= 1; hi += 1 }
    var raw = (hi - lo) / 4, p = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10)), step = p
    var steps = [1, 2, 2.5, 5, 10]
    for (var i = 0; i < steps.length; ++i) if (steps[i] * p >= raw) { step = steps[i] * p; break }
    var min = Math.floor(lo / step) * step, max = Math.ceil(hi / step) * step
    if (min === lo && lo > 0) min = Math.max(0, min - step)
    if (max === hi) max += step
    var ticks = []
    for (var v = min; v <= max + step / 1000; v += step) ticks.push(Math.round(v * 1000) / 1000)
    return { min: min, max: max, ticks: ticks }
}
function outside(v, g) {
    return g !== null && (v < g.lo || v > g.hi || (!g.closed && (v === g.lo || v === g.hi)))
}
