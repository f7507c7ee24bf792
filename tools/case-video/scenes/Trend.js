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
    // A goal below a bound, far under values above it (a UACR of 120 against < 30): the
    // axis starts at 0, so the goal's whole range shows under them.
    if (g && !isFinite(g.lo) && isFinite(g.hi) && lo >= 0 && g.hi < (hi - g.hi) * 0.5) lo = 0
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
// Labels for points at (x, y), each w x h, in a plot w x h: the first place of above,
// below, above right, above left, right or left (gap from the point) that stays inside the
// plot, clear of the axes by "clear", and covers no placed label and no point.
function place(pts, width, height, gap, clear) {
    var placed = [], r = gap * 0.7
    function hits(a, b) { return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h }
    function ok(b) {
        if (b.x < clear || b.x + b.w > width || b.y < 0 || b.y + b.h > height - clear) return false
        for (var i = 0; i < placed.length; ++i) if (hits(b, placed[i])) return false
        for (var j = 0; j < pts.length; ++j)
            if (hits(b, { x: pts[j].x - r, y: pts[j].y - r, w: 2 * r, h: 2 * r })) return false
        return true
    }
    for (var i = 0; i < pts.length; ++i) {
        var p = pts[i], w = p.w, h = p.h
        var c = [{ x: p.x - w / 2, y: p.y - gap - h }, { x: p.x - w / 2, y: p.y + gap },
                 { x: p.x + gap * 0.6, y: p.y - gap - h }, { x: p.x - gap * 0.6 - w, y: p.y - gap - h },
                 { x: p.x + gap, y: p.y - h / 2 }, { x: p.x - gap - w, y: p.y - h / 2 },
                 { x: p.x + gap * 0.6, y: p.y + gap }, { x: p.x - gap * 0.6 - w, y: p.y + gap }]
        var best = null
        for (var k = 0; k < c.length && !best; ++k) {
            var b = { x: c[k].x, y: c[k].y, w: w, h: h }
            if (ok(b)) best = b
        }
        if (!best) best = { x: Math.max(clear, Math.min(width - w, c[0].x)), y: Math.max(0, c[0].y), w: w, h: h }
        placed.push(best)
    }
    return placed
}
