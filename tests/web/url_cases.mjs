// One address per row with the link flags it must give, in order, as
// "code:points". Shared by the node tests and the headless Chromium test,
// since the page relies on the browser's own URL parser.
const long = (n) => "https://example.com/" + "a".repeat(n - "https://example.com/".length);

export const URL_CASES = [
  // numeric hosts come out of the parser in dotted form
  ["http://192.168.10.5/login", ["ip:28", "http:12", "esc-ip-login:10", "login-path:8"]],
  ["http://3232235521/", ["ip:28", "http:12"]],
  ["http://0xC0A80001/admin", ["ip:28", "http:12"]],
  ["https://198.51.100.7.nip.example.com/", ["deep-sub:14", "digits:10"]],
  // brands
  ["https://www.paypal.com/signin", ["login-path:8"]],
  ["https://paypa1.com/signin", ["lookalike:30", "esc-lookalike-login:14", "login-path:8"]],
  ["https://amaz0n.com", ["lookalike:30"]],
  ["https://arnazon.com/", ["lookalike:30"]],
  ["https://paypa.com", ["lookalike:30"]],
  ["https://paypall.com", ["brand-wrong-domain:30"]],
  ["https://secure-paypal.com", ["brand-wrong-domain:30"]],
  ["https://paypal.example-shop.com/", ["brand-subdomain:30"]],
  ["https://paypal.com.evil.top/", ["brand-subdomain:30", "risky-tld:12"]],
  ["https://paypal.www.a.b.evil.com/", ["brand-subdomain:30"]],
  ["https://example.com/paypal/verify", ["brand-path:12", "login-path:8"]],
  ["https://onedrive.live.com/view", []],
  ["https://login.microsoftonline.com/common", []],
  ["https://www.amazon.ca/gp/signin", ["login-path:8"]],
  // short brands count only as a whole part of the name
  ["https://td-secure.com:8443/", ["brand-wrong-domain:30", "port:12"]],
  ["https://secure.rbc-online.com/", ["brand-wrong-domain:30"]],
  ["https://shortdtd.com", []],
  ["https://rbcroyalbank.com/", []],
  // internationalised names reach the checks in punycode
  ["https://аpple.com/", ["punycode-brand:40"]],
  ["https://пример.com", ["punycode:20"]],
  // scheme, port, userinfo, endings
  ["javascript:alert(1)", ["scheme:40"]],
  ["DATA:text/html,hi", ["scheme:40"]],
  ["https://localhost/", ["malformed:30"]],
  ["https://example.com%40evil.com/", ["malformed:30"]],
  ["https://example.com:443/", []],
  ["http://example.com:443/", ["http:12"]],
  ["https://user:pass@example.com/", ["userinfo:26"]],
  ["bit.ly/3xYz", ["shortener:18"]],
  ["https://invoice.zip", ["file-tld:18"]],
  ["https://cheap-deals.xyz", ["risky-tld:12"]],
  ["https://Example.COM./", []],
  // government names
  ["https://gov-refund-cra.com", ["gov:28", "trust-words:14", "hyphens:8"]],
  ["https://canada-revenue.example.com/", ["gov:28"]],
  ["https://refund.cra.example.gov/", ["trust-words:14", "deep-sub:10"]],
  ["https://www.canada.ca/en/services.html", ["html-download:16"]],
  // free hosting
  ["https://login-secure.github.io/", ["free-host-brand:28", "trust-words:14"]],
  ["https://myblog.github.io/", ["free-host:14"]],
  ["https://github.io/", ["free-host:14"]],
  // shape of the name
  ["https://a.b.c.d.example.com/", ["deep-sub:14"]],
  ["https://a.b.example.com/", ["deep-sub:10"]],
  ["https://my.example.co.uk/a", ["deep-sub:10"]],
  ["https://verify-account.example.co.uk/", ["trust-words:14", "deep-sub:10"]],
  ["https://best-cheap-online-deals.com", ["hyphens:12"]],
  ["https://shop12345.com", ["digits:10"]],
  ["https://xkcd7qwrtzpl.com", ["entropy:8"]],
  [long(75), []],
  [long(76), ["length:6"]],
  [long(140), ["length:6"]],
  [long(141), ["length:10"]],
  // files
  ["https://example.com/invoice.svg", ["html-download:16"]],
  ["https://example.com/file.one?dl=1", ["onenote:20"]],
  // redirects and nested addresses
  ["https://example.com/r?url=https%3A%2F%2Fpaypa1.com%2Flogin", ["lookalike:30", "open-redirect:22", "esc-lookalike-login:14", "login-path:8"]],
  ["https://example.com/go?next=evil.com/x", ["open-redirect:22"]],
  ["https://example.com/go?Next=//evil.top", ["open-redirect:22", "risky-tld:12"]],
  ["https://example.com/go?next=https://example.com/home", []],
  ["https://example.com/go?next=a.b.evil.com/x", []],
  ["https://example.com/#u=https%3A%2F%2Fevil.com", ["nested-encoded:14"]],
  // the product's own hosts get nothing; their subdomains are checked
  ["https://tovali.invalid/login", []],
  ["http://tovali.invalid/login", []],
  ["https://sub.tovali.invalid/login", ["login-path:8"]],
];

// Titles that carry a value from the address.
export const TITLE_CASES = [
  ["https://td-secure.com:8443/", "port", "Unusual port in the address (:8443)"],
  ["https://invoice.zip", "file-tld", "Link ending (.zip) imitates a file name"],
  ["https://cheap-deals.xyz", "risky-tld", "High-abuse domain ending (.xyz)"],
  ["https://paypal.example-shop.com/", "brand-subdomain", "Brand name in a subdomain (paypal)"],
  ["https://secure-paypal.com", "brand-wrong-domain", "Brand name, wrong domain (paypal)"],
  ["https://paypa1.com/signin", "lookalike", "Lookalike spelling of “paypal”"],
  ["https://example.com/go?next=evil.com/x", "open-redirect", "Link redirects onward to evil.com"],
  ["https://myblog.github.io/", "free-host", "Page on a free-hosting subdomain (github.io)"],
];
