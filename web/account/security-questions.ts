// The fixed security questions, offered in this order; the chosen text is what the service stores.
export const SecurityQuestions: readonly string[] = [
  "你最喜欢的颜色是什么？",
  "你小时候的昵称是什么？",
  "你的第一只宠物叫什么名字？",
  "你出生的城市是哪里？",
  "你就读的小学叫什么名字？",
  "你小时候最好的朋友叫什么名字？",
  "你第一次旅行去的是哪个城市？",
];
