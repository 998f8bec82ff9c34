// The addresses the shell hands the interface (build settings with environment overrides).

export type AppLinks = {
  download_page: string;
  feedback_board: string;
  contact_email: string;
  community_group: string;
  wechat_group_image: string;
  qq_group_image: string;
};

const KEYS: Array<keyof AppLinks> = [
  "download_page",
  "feedback_board",
  "contact_email",
  "community_group",
  "wechat_group_image",
  "qq_group_image",
];

// Every member is a text; one the shell did not give is "".
export function app_links(): AppLinks {
  const given = window.__shell?.links ?? {};
  const links = {} as AppLinks;
  for (const key of KEYS) links[key] = typeof given[key] === "string" ? given[key] : "";
  return links;
}

// The download page for the stored language; "en" when none is stored.
export function download_page_url(lang: string | undefined): string {
  return app_links().download_page.split("{lang}").join(lang || "en");
}

export function feedback_mail_link(address: string, current: string): string {
  return `mailto:${address}?subject=Feedback%20for%20Quillmarsh%20v${current}`;
}
