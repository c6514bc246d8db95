import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { BASE_URL, createDatabase, launchBrowser, resetData, startService } from './harness.js';

// Every browser test fails on a Content-Security-Policy violation (the
// harness watches each page); this shows that the watch catches one.
describe('content security policy', () => {
  let service;
  let browser;

  before(async () => {
    createDatabase();
    resetData(`insert into projects (name, description, key) values ('Backend', '', 'BAC');`);
    service = await startService();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  it('serves the page with its policy, and blocks and reports an inline script', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const response = await page.goto(`${BASE_URL}/projects`);
    assert.match(response.headers()['content-security-policy'], /script-src 'self';/);
    await page.getByText('Backend').waitFor();

    const reported = page.waitForEvent('console', (message) =>
      message.text().includes('Content Security Policy'),
    );
    const ran = await page.evaluate(() => {
      window.inlineScriptRan = false;
      const script = document.createElement('script');
      script.textContent = 'window.inlineScriptRan = true';
      document.body.append(script);
      return window.inlineScriptRan;
    });
    await reported;
    assert.equal(ran, false);
    await assert.rejects(context.close(), /Content-Security-Policy violations:/);
  });
});
