export const TOOLTIP = { placement: "bottom", delay: 50, closeDelay: 400 } as const;
