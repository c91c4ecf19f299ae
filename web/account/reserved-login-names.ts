// Words no login name may be, nor (outside the "user"-digits form) have as its stem.
//
// How the list was made: the team wrote down, kind by kind, the words a visitor could take for
// the service speaking: staff and management roles (with the pinyin the service's users would
// type for them), system and network-protocol words, database names, placeholder values, the
// names of the service's own pages and functions, and the product's own name in Latin letters and
// in pinyin. Every entry is lower-case ASCII letters and digits, 2 to 14 characters, and none has
// the form "user" followed by digits, which stays free for each account's own number. Adding or
// removing a word is a product decision: existing names are not re-checked, only new ones.

const STAFF_ROLES = [
  "admin", "administrator", "root", "superuser", "sysadmin", "moderator", "mod", "support",
  "staff", "operator", "owner", "manager", "master", "webmaster", "postmaster", "hostmaster",
  "official", "service", "helpdesk", "security", "team", "ceo", "founder", "editor", "auditor",
  "kefu", "guanfang", "guanliyuan",
];

const SYSTEM_AND_NETWORK = [
  "system", "xitong", "daemon", "kernel", "server", "client", "host", "localhost", "local",
  "network", "http", "https", "ftp", "sftp", "smtp", "pop3", "imap", "ssh", "dns", "tcp", "udp",
  "ssl", "tls", "www", "mail", "email", "proxy", "gateway", "websocket", "ipv4", "ipv6", "ldap",
];

const DATABASES = [
  "mysql", "postgres", "postgresql", "sqlite", "redis", "mongodb", "mongo", "oracle", "mariadb",
  "database", "db", "sql",
];

const PLACEHOLDERS = [
  "null", "undefined", "none", "nil", "void", "test", "example", "sample", "demo",
  "default", "anonymous", "guest", "unknown", "nobody", "user", "username", "temp",
  "true", "false",
];

const OWN_PAGES_AND_FUNCTIONS = [
  "login", "logout", "signin", "signup", "signout", "register", "registration", "settings",
  "help", "api", "about", "account", "profile", "home", "index", "search", "contact", "contacts",
  "message", "messages", "chat", "group", "groups", "friend", "friends", "notification", "feedback",
  "privacy", "terms", "download", "update", "upload", "password", "recovery", "verify", "invite",
];

const PRODUCT = ["quorvin", "xunlan"];

export const ReservedLoginNames: ReadonlySet<string> = new Set([
  ...STAFF_ROLES,
  ...SYSTEM_AND_NETWORK,
  ...DATABASES,
  ...PLACEHOLDERS,
  ...OWN_PAGES_AND_FUNCTIONS,
  ...PRODUCT,
]);
