// A small word-list fixture for the name-rule tests: the shipped forbidden list is empty.
import type { WordLists } from "./name-rules";

export const fixture_word_lists: WordLists = {
  forbiddenTerms: ["违禁词", "badword"],
  roleTitles: ["管理员", "管理員", "客服"],
  impersonationPhrases: ["讯岚官方", "官方认证", "quorvinsupport"],
  staffWords: ["gm", "root", "mod", "owner"],
};
