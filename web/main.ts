import { createApp } from 'vue';
import App from './App.vue';
import { loadRefreshToken } from './core/refreshTokenStore';
// The notification sounds belong to the bundle whichever view plays them.
import './core/soundUrls';
import { tooltip } from './core/tooltip';
import './style.css';

async function start(): Promise<void> {
  // The sign-in screens read the stored refresh token synchronously at mount.
  await loadRefreshToken();
  createApp(App).directive('tooltip', tooltip).mount('#app');
}

void start();
