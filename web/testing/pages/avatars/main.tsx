// Test page: avatar pictures against the stand-in named by ?service=, in a row or a long scroller.
import "../../../shell/styles/index.css";
import "./fixture.css";
import { createRoot } from "react-dom/client";
import { set_service_base_url } from "../../../service/client/config";
import { AvatarImage, GroupAvatarImage, UserAvatarImage } from "../../../avatars/AvatarImage";
import { avatar_url, FILE_TRANSFER_AVATAR } from "../../../avatars/avatar-ids";

declare global {
  interface Window {
    __ready: boolean;
  }
}

const query = new URLSearchParams(location.search);
document.documentElement.dataset.theme = query.get("theme") ?? "light";
set_service_base_url(query.get("service") ?? "http://127.0.0.1:9");
const G = 2 ** 30;

/** Ids the row shows; the test and the screenshot script store pictures for some of them. */
const ROW = {
  users: [
    [1001, "林晓雨"],
    [1002, "陈明远"],
    [7, "内置 7"],
    [0, "编号 0"],
    [G + 37, "无图片"],
    [G + 40, "无法解码"],
  ],
  groups: [
    [5, "内置群 5"],
    [G + 1_033, "群图片"],
    [G + 1_034, "序号 10"],
  ],
} as const;

function Row() {
  return (
    <main className="avatar-fixture">
      <section>
        <h2>用户头像</h2>
        <div className="avatar-fixture-row">
          {ROW.users.map(([id, label]) => (
            <figure key={id} data-avatar={id}>
              <AvatarImage src={avatar_url(id)} alt={label} className="avatar-fixture-picture" />
              <figcaption>{label}</figcaption>
            </figure>
          ))}
          <figure data-avatar="assistant">
            <AvatarImage src={FILE_TRANSFER_AVATAR} alt="文件传输助手" className="avatar-fixture-picture" />
            <figcaption>文件传输助手</figcaption>
          </figure>
        </div>
      </section>
      <section>
        <h2>群头像</h2>
        <div className="avatar-fixture-row">
          {ROW.groups.map(([id, label]) => (
            <figure key={id} data-avatar={`group-${id}`}>
              <GroupAvatarImage avatarId={id} alt={label} className="avatar-fixture-picture avatar-fixture-group" />
              <figcaption>{label}</figcaption>
            </figure>
          ))}
        </div>
      </section>
    </main>
  );
}

function Lazy() {
  const first = Number(query.get("first") ?? 2000);
  return (
    <div className="avatar-fixture-scroller" id="scroller">
      {Array.from({ length: 60 }, (_, i) => (
        <div className="avatar-fixture-line" key={i} data-avatar={first + i}>
          <UserAvatarImage avatarId={first + i} loading="lazy" alt={`用户 ${i}`} className="avatar-fixture-picture" />
          <span>用户 {i}</span>
        </div>
      ))}
    </div>
  );
}

createRoot(document.getElementById("root")!).render(query.get("scene") === "lazy" ? <Lazy /> : <Row />);
requestAnimationFrame(() => requestAnimationFrame(() => (window.__ready = true)));
