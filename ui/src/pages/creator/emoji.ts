// Emoji images for the renderer, fetched from the image CDNs of the emoji sets.

// Build settings with environment overrides, handed over with the shell's links;
// the tests point them at a loopback server.
const link = (key: string, fallback: string): string => {
  const value = window.__shell?.links?.[key];
  return typeof value === "string" && value ? value : fallback;
};
export const emoji_hosts = {
  twemoji: link("emoji_cdn_twemoji", "https://cdnjs.cloudflare.com"),
  others: link("emoji_cdn", "https://cdn.jsdelivr.net"),
  fluent_owner: link("emoji_fluent_owner", "shuding"),
};

export const EMOJI_SETS = ["twemoji", "fluent", "fluentFlat", "noto", "blobmoji", "openmoji"] as const;

export function emoji_code_points(text: string): string {
  const kept = text.includes("\u200d") ? text : text.replace(/\ufe0f/g, "");
  return Array.from(kept, (c) => c.codePointAt(0)!.toString(16)).join("-");
}

export function emoji_url(set: string, points: string): string {
  const lower = points.toLowerCase();
  const upper = points.toUpperCase();
  const { twemoji, others, fluent_owner } = emoji_hosts;
  switch (set) {
    case "fluent":
      return `${others}/gh/${fluent_owner}/fluentui-emoji-unicode/assets/${lower}_color.svg`;
    case "fluentFlat":
      return `${others}/gh/${fluent_owner}/fluentui-emoji-unicode/assets/${lower}_flat.svg`;
    case "noto":
      return `${others}/gh/svgmoji/svgmoji/packages/svgmoji__noto/svg/${upper}.svg`;
    case "blobmoji":
      return `${others}/npm/@svgmoji/blob@2.0.0/svg/${upper}.svg`;
    case "openmoji":
      return `${others}/npm/@svgmoji/openmoji@2.0.0/svg/${upper}.svg`;
    default:
      return `${twemoji}/ajax/libs/twemoji/14.0.2/svg/${lower}.svg`;
  }
}

function utf8_base64(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

const fetches = new Map<string, Promise<string>>();
const answers = new Map<string, string>();

function fetch_svg(set: string, points: string): Promise<string> {
  const key = `${set}:${points}`;
  let pending = fetches.get(key);
  if (!pending) {
    pending = fetch(emoji_url(set, points)).then((res) => {
      if (!res.ok) throw new Error(`Failed to fetch emoji ${points}: ${res.status}`);
      return res.text();
    });
    // A failed fetch is not kept: the next render asks again.
    pending.catch(() => fetches.delete(key));
    fetches.set(key, pending);
  }
  return pending;
}

export async function load_emoji(set: string, code: string, text: string): Promise<string | undefined> {
  if (code !== "emoji") return undefined;
  const key = `${set}:${code}:${text}`;
  const cached = answers.get(key);
  if (cached) return cached;
  const svg = await fetch_svg(set, emoji_code_points(text));
  const answer = "data:image/svg+xml;base64," + utf8_base64(svg);
  answers.set(key, answer);
  return answer;
}
