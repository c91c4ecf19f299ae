#!/usr/bin/env node
// The stand-in fixture of the footprint benchmark: account 10001 (password "demo-password-1") in
// 1,000 conversations of 50 messages each (100 direct chats, 900 groups). Written on demand,
// never committed: node bench/footprint/make-fixture.mjs <file>
import { writeFileSync } from "node:fs";

export const account = "10001";
export const password = "demo-password-1";

export function fixture({ conversations = 1000, directs = 100, messages = 50 } = {}) {
  const users = [{ accountNumber: account, username: "linxiaoyu", displayName: "林晓雨", password, avatarId: 1001 }];
  for (let i = 0; i < directs; i++)
    users.push({ accountNumber: String(10100 + i), displayName: `联系人${i + 1}`, password: `pw-${i}-bench` });
  const list = [];
  for (let i = 0; i < conversations; i++) {
    if (i < directs) {
      const peer = String(10100 + i);
      list.push({ kind: "direct", members: [account, peer], generate: { count: messages, from: [peer, account], text: `第${i + 1}个会话的消息` } });
    } else {
      const others = [String(10100 + (i % directs)), String(10100 + ((i * 7 + 3) % directs))].filter((a, k, all) => all.indexOf(a) === k);
      list.push({ kind: "group", name: `讨论组 ${i + 1}`, members: [account, ...others], generate: { count: messages, text: `群消息 ${i + 1}` } });
    }
  }
  return { users, conversations: list };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  if (!process.argv[2]) {
    console.error("usage: make-fixture.mjs <file>");
    process.exit(2);
  }
  writeFileSync(process.argv[2], JSON.stringify(fixture()));
}
