import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The bundled functions package run by the real runtime against the native side
// (build/quillmarsh-ipc); ctest runs it after the build.
export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    // The frames' scripts run in jsdom windows.
    environmentOptions: { jsdom: { runScripts: "dangerously" } },
    globals: true,
    include: ["test-native/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 20000,
  },
});
