// Each render takes a number; only the newest one's result is used.
export class RenderGuard {
  private latest = 0;
  begin(): number {
    return ++this.latest;
  }
  is_latest(ticket: number): boolean {
    return ticket === this.latest;
  }
}
