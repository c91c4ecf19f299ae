import { build_info } from "./build-info";

/** The interface's root. It grows with the sign-in and signed-in views. */
export function App() {
  return (
    <main className="app-placeholder">
      <h1>讯岚 · Quorvin</h1>
      <p>
        版本 {build_info.appVersion}（界面 {build_info.resVersion}）
      </p>
    </main>
  );
}
