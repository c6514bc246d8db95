import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildUrl, useApi } from '@/composables/useApi';
import { envelope, setupApi } from './support';

describe('buildUrl', () => {
  it.each([
    ['/api/issues', {}, '/api/issues'],
    ['/api/issues', { param: 7 }, '/api/issues/7'],
    ['/api/issues', { param: 'positions' }, '/api/issues/positions'],
    ['/api/issues', { param: '' }, '/api/issues'],
    ['/api/issues', { param: 0 }, '/api/issues'],
    ['/api/issues', { param: NaN }, '/api/issues'],
    ['/api/issues', { url: '/other' }, '/api/issues'],
    [undefined, { url: '/other', param: 3 }, '/other/3'],
    ['/api/issues', { query: 'a=1' }, '/api/issues?a=1'],
    ['/api/issues', { param: 2, query: ['a=1', 'b=2'] }, '/api/issues/2?a=1&b=2'],
  ])('%s with %o gives %s', (base, options, url) => {
    expect(buildUrl(base, options)).toBe(url);
  });

  it('needs a base path or the option url', () => {
    expect(() => buildUrl(undefined, {})).toThrow('please set url');
  });
});

describe('useApi', () => {
  let log;
  let error;
  beforeEach(() => {
    log = vi.spyOn(console, 'log').mockImplementation(() => {});
    error = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.clear();
  });
  afterEach(() => vi.restoreAllMocks());

  it('yields the envelope and writes the URL to the console', async () => {
    const { requests, inApp } = setupApi(() => ({ status: 200, body: envelope([1]) }));
    const api = inApp(() => useApi('/api/statuses'));
    expect(await api.GET({ query: 'x=1' })).toEqual(envelope([1]));
    expect(requests).toMatchObject([{ method: 'GET', url: '/api/statuses?x=1', body: undefined }]);
    expect(log).toHaveBeenCalledWith('URL', '/api/statuses?x=1');
  });

  it.each(['POST', 'PATCH', 'PUT'])('%s sends the body, or an empty object', async (method) => {
    const { requests, inApp } = setupApi();
    const api = inApp(() => useApi('/api/x'));
    await api[method]({ body: { a: 1 } });
    await api[method]();
    expect(requests.map((request) => request.body)).toEqual([{ a: 1 }, {}]);
  });

  it('DELETE sends no body and hands config to the client', async () => {
    const { requests, inApp } = setupApi();
    const api = inApp(() => useApi('/api/x'));
    await api.DELETE({ param: 4, config: { headers: { 'X-Probe': 'yes' } } });
    expect(requests[0]).toMatchObject({ method: 'DELETE', url: '/api/x/4', body: undefined });
    expect(requests[0].headers['X-Probe']).toBe('yes');
  });

  it('writes ERROR, the status and the message of an error answer and yields nothing', async () => {
    const { inApp } = setupApi(() => ({ status: 400, body: envelope(null, 'bad id') }));
    const api = inApp(() => useApi('/api/x'));
    expect(await api.GET()).toBeUndefined();
    expect(error).toHaveBeenCalledWith('ERROR', 400, 'bad id');
  });

  it('yields nothing and writes no ERROR when no answer came', async () => {
    const { inApp } = setupApi(() => ({ failure: 'timeout of 5000ms exceeded' }));
    const api = inApp(() => useApi('/api/x'));
    expect(await api.POST({ body: {} })).toBeUndefined();
    expect(error).not.toHaveBeenCalled();
  });

  it('yields nothing and sends nothing without a URL', async () => {
    const { requests, inApp } = setupApi();
    const api = inApp(() => useApi());
    expect(await api.GET()).toBeUndefined();
    expect(requests).toEqual([]);
  });
});

describe('the HTTP client', () => {
  beforeEach(() => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    localStorage.clear();
  });
  afterEach(() => vi.restoreAllMocks());

  async function sentRequest() {
    const { requests, inApp } = setupApi();
    await inApp(() => useApi('/api/x')).POST({ body: { a: 1 } });
    return requests[0];
  }

  it('sends JSON with a time limit of 5000 ms', async () => {
    const request = await sentRequest();
    expect(request.timeout).toBe(5000);
    expect(request.headers['Content-Type']).toBe('application/json');
  });

  it.each([
    ['no entry', null, undefined],
    ['an empty entry', '', undefined],
    ['a token', 'Bearer abc', 'Bearer abc'],
    ['a bare value', 'abc', 'abc'],
  ])('with %s in access_token sends Authorization %s', async (_, stored, header) => {
    if (stored !== null) localStorage.setItem('access_token', stored);
    const request = await sentRequest();
    expect(request.headers.Authorization).toBe(header);
  });
});
