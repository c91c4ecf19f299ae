import type { TestProject } from "vitest/node";
import { startStandin, type Standin } from "../../tools/standin/client";
import { build_app, serve_app } from "./app-harness";
import { build_gallery, serve_gallery, type GalleryServer } from "./harness";

declare module "vitest" {
  export interface ProvidedContext {
    galleryUrl: string;
    policyGalleryUrl: string;
    appUrl: string;
    policyAppUrl: string;
    standinUrl: string;
  }
}

let servers: GalleryServer[] = [];
let standin: Standin | null = null;

export async function setup(project: TestProject) {
  await build_gallery();
  await build_app();
  const plain = await serve_gallery({ policy: false });
  const policy = await serve_gallery({ policy: true });
  const app = await serve_app({ policy: false });
  const policy_app = await serve_app({ policy: true });
  servers = [plain, policy, app, policy_app];
  // One private stand-in for the suite, at a low proof-of-work difficulty.
  standin = await startStandin({ powDifficulty: 8 });
  project.provide("galleryUrl", plain.url);
  project.provide("policyGalleryUrl", policy.url);
  project.provide("appUrl", app.url);
  project.provide("policyAppUrl", policy_app.url);
  project.provide("standinUrl", standin.url);
}

export async function teardown() {
  await Promise.all(servers.map((server) => server.close()));
  servers = [];
  await standin?.stop();
  standin = null;
}
