// Waiting in the browser tests: for a condition, never for a fixed time.

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `check` until it answers a truthy value (a throw counts as not yet); answers that value. */
export async function until(what, check, timeout = 20_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(150);
  }
}

/** Waits until the page shows a still picture: no tooltip open, no transition or finite animation running. */
export async function stillPicture(page) {
  await page.waitForFunction(
    () =>
      !document.querySelector('.vk-tooltip--open') &&
      document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity),
  );
}

/**
 * The inner texts of what `locator` matches, read after the page's next rendering update. Rows in a
 * `content-visibility: auto` run have no inner text until a rendering update has found them on
 * screen, so a list just drawn would read as empty strings.
 */
export async function shownTexts(locator) {
  await locator.page().evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
  );
  return locator.allInnerTexts();
}
