import { describe, expect, it, vi } from "vitest";
import toast from "react-hot-toast";
import { flush, install_fake_shell, ok } from "../test/fake_shell";
import { SITE_URL, link_with_referrer, locate_paths, make_unused_file_path, open_link } from "./links";

describe("links", () => {
  it.each([
    ["mailto:hello@example.org?subject=Hi", "mailto:hello@example.org?subject=Hi"],
    [`${SITE_URL}/download`, `${SITE_URL}/download?referrer=app`],
    [`${SITE_URL}/download?os=linux`, `${SITE_URL}/download?os=linux&referrer=app`],
    ["https://example.org/page", `https://example.org/page?referrer=${SITE_URL}/?app`],
    ["https://example.org/?q=1", `https://example.org/?q=1&referrer=${SITE_URL}/?app`],
  ])("%s opens as %s", async (url, expected) => {
    expect(link_with_referrer(url)).toBe(expected);
    const shell = install_fake_shell({ "action:url.open": (args) => ok(JSON.parse(args.params).url) });
    await open_link(url);
    expect(JSON.parse(shell.actions("url.open")[0].args!.params)).toEqual({ url: expected });
  });

  it("failures of opening and revealing show an error toast for 3 s", async () => {
    install_fake_shell({
      "action:url.open": () => {
        throw "xdg-open failed";
      },
      "action:path.locate": () => {
        throw "No such file or directory (os error 2)";
      },
    });
    const error = vi.spyOn(toast, "error");
    await open_link("https://example.org");
    await locate_paths(["/gone"]);
    expect(error.mock.calls).toEqual([
      ["xdg-open failed", { duration: 3000 }],
      ["No such file or directory (os error 2)", { duration: 3000 }],
    ]);
  });

  it("make_unused_file_path hands the free path to the callback, or logs and calls nothing", async () => {
    const callback = vi.fn();
    const shell = install_fake_shell({ "action:path.make_unused_path": () => ok("/tmp/a (1).png") });
    await make_unused_file_path({ path: "/tmp/a.svg", ext: "png", callback });
    expect(callback).toHaveBeenCalledWith("/tmp/a (1).png");
    expect(JSON.parse(shell.actions("path.make_unused_path")[0].args!.params)).toEqual({ input_file: "/tmp/a.svg", ext: "png" });

    const failing = install_fake_shell({
      "action:path.make_unused_path": () => {
        throw "Missing value for parameter: input_file";
      },
    });
    callback.mockClear();
    await make_unused_file_path({ path: "", ext: "png", callback });
    await flush();
    expect(callback).not.toHaveBeenCalled();
    expect(JSON.parse(failing.actions("log.error")[0].args!.params).msg).toBe(
      '[FRONTEND] {"make_unused_file_path error":"Missing value for parameter: input_file"}',
    );
  });
});
