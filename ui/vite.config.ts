import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  base: "/",
  plugins: [react()],
  // The code editor's language workers are bundled as modules.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    // The shell serves every file from its own table; nothing is inlined as data URLs.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    alias: [
      { find: "@monaco-editor/react", replacement: new URL("src/test/monaco_stub.tsx", import.meta.url).pathname },
      { find: /^\.\/monaco_setup$/, replacement: new URL("src/test/empty_module.ts", import.meta.url).pathname },
    ],
    // Generous bounds: the suite shares the machine with the native suites under ctest -j.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
