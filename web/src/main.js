import { createApp } from 'vue';
import { createPinia } from 'pinia';
import App from './App.vue';
import router from './router';
import vuetify from './plugins/vuetify';
import './plugins/access.css';
import { createHttpClient } from './plugins/http';
import { installSignIn } from './auth/session';

const app = createApp(App);
app.provide('axios', createHttpClient());
app.use(createPinia());
app.use(router);
installSignIn(router);
app.use(vuetify);

// Layouts are chosen by name (see HomeView): each is registered under its file name.
const layouts = import.meta.glob('./layouts/*.vue', { eager: true });
for (const [path, module] of Object.entries(layouts)) {
  app.component(path.split('/').pop().replace(/\.vue$/, ''), module.default);
}

app.mount('#app');
