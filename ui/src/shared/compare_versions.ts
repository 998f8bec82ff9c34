/** The leading integer of a version part ("3rc1" → 3); NaN when it has no leading digits. */
function part_value(part: string): number {
  const digits = /^\d+/.exec(part);
  return digits ? Number(digits[0]) : Number.NaN;
}

/**
 * Compares two dotted versions part by part as integers: −1, 0 or 1.
 * A part without leading digits decides nothing; with equal shared parts the
 * text with more parts is greater, even when its extra parts are zero.
 */
export function compare_versions(a: string, b: string): -1 | 0 | 1 {
  const as = a.split(".");
  const bs = b.split(".");
  for (let i = 0; i < as.length; i++) {
    if (i >= bs.length) return 1;
    const x = part_value(as[i]);
    const y = part_value(bs[i]);
    // NaN compares neither greater nor smaller, so such a part is skipped.
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return bs.length > as.length ? -1 : 0;
}
