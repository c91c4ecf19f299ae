/**
 * The content-security policy the shell sends with every page of the app origin. The test
 * server sends it too, so a page that needs anything the shell forbids fails here first.
 */
export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "script-src 'self' data:",
  "script-src-elem 'self'",
  "worker-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob: http: https:",
  "media-src 'self' blob: http: https:",
  "connect-src 'self' http: https: ws: wss:",
].join("; ");
