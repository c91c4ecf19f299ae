/**
 * Writes the interface's built-in files: the product icons, the avatars, the sounds and the
 * web-app manifest into web/assets/ (served at the web root), and the native window icon
 * with the mark's SVG source into web/assets-native/. The output is deterministic and
 * committed; run `npm run assets` after changing anything under scripts/assets/.
 *
 * Usage: npm run assets [-- output-root]
 */
import path from "node:path";
import { fileURLToPath } from "node:url";
import { write_generated_files } from "./assets/generate";

const web_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const root = path.resolve(process.argv[3] ?? web_root);
const count = write_generated_files(root);
console.log(`generated ${count} files under ${root}`);
