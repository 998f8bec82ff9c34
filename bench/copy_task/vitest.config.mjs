// "Copy to a folder" through the interface's runtime (in jsdom) against
// quillmarsh-ipc; run by run.sh, which hands over the tree and the output.
const ui = new URL("../../ui/", import.meta.url).pathname;

export default {
  root: ui,
  test: {
    environment: "jsdom",
    environmentOptions: { jsdom: { runScripts: "dangerously" } },
    globals: true,
    include: [new URL("copy_task.bench.ts", import.meta.url).pathname],
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 600000,
    hookTimeout: 60000,
  },
};
