// A page's realtime link routed through the test, so that a test can hold it down.
//
// Routed before the client loads: it keeps the WebSocket constructor it finds then, so a route
// added later sees nothing.

/**
 * Routes the page's realtime connections through the test. `hold()` keeps every new attempt
 * waiting unanswered (counted in `held`); `cut()` also closes the current link at both ends;
 * `restore()` lets the waiting attempt through.
 */
export async function routeLink(page) {
  let door = null; // while held: settles when the link may come back
  let openDoor = () => undefined;
  let current = null;
  const link = {
    held: 0,
    hold() {
      door ??= new Promise((resolve) => (openDoor = resolve));
    },
    async cut() {
      link.hold();
      const was = current;
      current = null;
      await was?.server.close();
      await was?.ws.close();
    },
    restore() {
      door = null;
      openDoor();
    },
  };
  await page.routeWebSocket(/\/socket\.io\//, async (ws) => {
    let server = null;
    let closedByPage = false;
    ws.onClose((code, reason) => {
      closedByPage = true;
      server?.close({ code, reason }).catch(() => undefined);
    });
    if (door) link.held += 1;
    while (door) await door;
    // An attempt the client gave up on while it waited.
    if (closedByPage) return;
    server = ws.connectToServer();
    current = { ws, server };
  });
  return link;
}
